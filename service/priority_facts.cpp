#include "priority_facts.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace service {

bool kallsyms_line_shows_rt_group_scheduling(const char* line)
{
    // "ffff800008123456 T sched_group_set_rt_runtime": the name is the third
    // field; symbols of modules carry their module after it.
    const char* name = line;
    for (int field = 0; field < 2; ++field) {
        name += std::strcspn(name, " \t");
        name += std::strspn(name, " \t");
    }
    const std::size_t length = std::strcspn(name, " \t\n");
    const char* const symbols[] = {"sched_group_set_rt_runtime", "sched_rt_can_attach"};
    return std::ranges::any_of(symbols, [&](const char* symbol) {
        return length == std::strlen(symbol) && std::strncmp(name, symbol, length) == 0;
    });
}

kernel_shows configuration_line_rt_group_scheduling(const char* line)
{
    if (std::strncmp(line, "CONFIG_RT_GROUP_SCHED=y", 23) == 0) {
        return kernel_shows::yes;
    }
    if (std::strncmp(line, "# CONFIG_RT_GROUP_SCHED is not set", 34) == 0) {
        return kernel_shows::no;
    }
    return kernel_shows::unknown;
}

cgroup_hierarchy read_cgroup_hierarchy()
{
    struct statfs mounted {};
    if (::statfs("/sys/fs/cgroup", &mounted) != 0) {
        return cgroup_hierarchy::unknown;
    }
    if (mounted.f_type == CGROUP2_SUPER_MAGIC) {
        return cgroup_hierarchy::unified;
    }
    if (mounted.f_type != TMPFS_MAGIC) {
        return cgroup_hierarchy::unknown;
    }
    struct statfs unified {};
    return ::statfs("/sys/fs/cgroup/unified", &unified) == 0 && unified.f_type == CGROUP2_SUPER_MAGIC
               ? cgroup_hierarchy::hybrid
               : cgroup_hierarchy::legacy;
}

kernel_shows read_rt_group_scheduling(const char* kallsyms, const char* boot_directory)
{
    // The running kernel's own symbols, where it has them: its configuration
    // file may be absent, as on many boards, or belong to another build.
    if (std::FILE* symbols = std::fopen(kallsyms, "re")) {
        char line[512];
        bool any = false;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, symbols) != nullptr) {
            any = true;
            found = kallsyms_line_shows_rt_group_scheduling(line);
        }
        std::fclose(symbols);
        if (any) {
            return found ? kernel_shows::yes : kernel_shows::no;
        }
    }
    utsname kernel{};
    if (::uname(&kernel) != 0) {
        return kernel_shows::unknown;
    }
    char path[PATH_MAX];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    if (std::snprintf(path, sizeof path, "%s/config-%s", boot_directory, kernel.release) >=
        static_cast<int>(sizeof path)) {
        return kernel_shows::unknown;
    }
    std::FILE* configuration = std::fopen(path, "re");
    if (configuration == nullptr) {
        return kernel_shows::unknown;
    }
    kernel_shows shown = kernel_shows::unknown;
    char line[512];
    while (shown == kernel_shows::unknown && std::fgets(line, sizeof line, configuration) != nullptr) {
        shown = configuration_line_rt_group_scheduling(line);
    }
    std::fclose(configuration);
    // A configuration that does not name it has it off (Kconfig writes every
    // option it considered, and this one needs the CPU controller).
    return shown == kernel_shows::unknown ? kernel_shows::no : shown;
}

}  // namespace service
