/*
 * Decides whether the supervisor should ask for real-time priority, and gathers what the decision
 * rests on. The readers take the cgroup hierarchy from the mounted filesystems and RT group
 * scheduling from the kernel's symbols or its configuration file; choose_priority turns these and
 * the VELNOR_REALTIME setting into a plan with the lines to say.
 * priority_needs_rt_group_scheduling tells a caller beforehand whether the costly symbol scan can
 * change the plan. Nothing here sets the priority: a refusal comes back as an errno for
 * describe_refused_priority to word.
 */
#include "priority.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace service {

// The whole value has to match in lower case: "on" is yes, while "On" or "yes " is not_understood.
// Unset and empty count as the same.
realtime_setting read_realtime_setting(const char* value)
{
    if (value == nullptr || *value == '\0') {
        return realtime_setting::unset;
    }
    for (const char* yes : {"yes", "y", "true", "t", "on", "1"}) {
        if (std::strcmp(value, yes) == 0) {
            return realtime_setting::yes;
        }
    }
    for (const char* no : {"no", "n", "false", "f", "off", "0"}) {
        if (std::strcmp(value, no) == 0) {
            return realtime_setting::no;
        }
    }
    return realtime_setting::not_understood;
}

// True just where choose_priority looks at rt_group_scheduling: an explicit yes or no settles the
// plan without it, and so does any hierarchy but the unified one. A change to the condition there
// has to be made here too.
bool priority_needs_rt_group_scheduling(cgroup_hierarchy hierarchy, realtime_setting setting)
{
    return hierarchy == cgroup_hierarchy::unified &&
           (setting == realtime_setting::unset || setting == realtime_setting::not_understood);
}

priority_plan choose_priority(const priority_facts& facts)
{
    priority_plan plan{};
    realtime_setting setting = facts.setting;
    if (setting == realtime_setting::not_understood) {
        add_line(plan.lines, "velnor_ini: VELNOR_REALTIME=%s is neither yes nor no: taken as not set",
                 facts.setting_text);
        // add_line starts each line at info, so the level can only be raised after it; the count
        // is at least 1 by then.
        plan.lines.lines[plan.lines.count - 1].level = severity::warning;
        setting = realtime_setting::unset;
    }
    if (setting == realtime_setting::no) {
        return plan;
    }
    // An unknown answer counts like a yes: without an explicit VELNOR_REALTIME=yes, only a kernel
    // that shows the feature off gets the priority asked for on the unified hierarchy. A setting
    // not understood arrives here as unset, so the plan can hold two lines, the warning first.
    if (setting == realtime_setting::unset && facts.hierarchy == cgroup_hierarchy::unified &&
        facts.rt_group_scheduling != kernel_shows::no) {
        add_line(plan.lines,
                 "velnor_ini: real-time priority not asked for: %s a real-time supervisor would keep the "
                 "kernel from giving any service CPU control (CPUWeight=, CPUQuota=); the supervisor "
                 "feeds at normal priority. To feed at real-time priority at the cost of the board's CPU "
                 "control, set VELNOR_REALTIME=yes in a drop-in (systemctl edit velnor_ini.service)",
                 facts.rt_group_scheduling == kernel_shows::yes
                     ? "with this kernel's RT group scheduling"
                     : "this kernel does not show whether it has RT group scheduling, with which");
        return plan;
    }
    // Reached with an explicit yes on any hierarchy, or unset where the hierarchy is not unified
    // or the kernel shows no RT group scheduling.
    plan.ask = true;
    return plan;
}

message describe_refused_priority(int error)
{
    message line{};
    append_format(line, "velnor_ini: real-time priority refused (%s); the supervisor feeds at normal priority",
                  // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
                  std::strerror(error));
    line.level = severity::warning;
    return line;
}

bool kallsyms_line_shows_rt_group_scheduling(const char* line)
{
    // "ffff800008123456 T sched_group_set_rt_runtime": the name is the third
    // field; symbols of modules carry their module after it.
    const char* name = line;
    // Each turn skips one field and the blanks after it, so two turns pass the address and the
    // type. On a shorter line the pointer stops at the terminator and the name is empty, which
    // matches nothing.
    for (int field = 0; field < 2; ++field) {
        name += std::strcspn(name, " \t");
        name += std::strspn(name, " \t");
    }
    const std::size_t length = std::strcspn(name, " \t\n");
    const char* const symbols[] = {"sched_group_set_rt_runtime", "sched_rt_can_attach"};
    // The lengths are compared first, so that a longer name that merely begins with one of the
    // symbols does not match.
    return std::ranges::any_of(symbols, [&](const char* symbol) {
        return length == std::strlen(symbol) && std::strncmp(name, symbol, length) == 0;
    });
}

kernel_shows configuration_line_rt_group_scheduling(const char* line)
{
    // The counts are the full lengths of the two texts, 23 and 34, which leaves the line feed kept
    // by fgets out of the comparison.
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
    // The cgroup-v1 layout has a tmpfs here with the controllers mounted below it; a cgroup2 mount
    // at "unified" inside it makes the layout hybrid.
    if (mounted.f_type != TMPFS_MAGIC) {
        return cgroup_hierarchy::unknown;
    }
    struct statfs unified {};
    return ::statfs("/sys/fs/cgroup/unified", &unified) == 0 && unified.f_type == CGROUP2_SUPER_MAGIC
               ? cgroup_hierarchy::hybrid
               : cgroup_hierarchy::legacy;
}

kernel_shows read_rt_group_scheduling()
{
    // The running kernel's own symbols, where it has them: its configuration
    // file may be absent, as on many boards, or belong to another build.
    if (std::FILE* symbols = std::fopen("/proc/kallsyms", "re")) {
        char line[512];
        bool any = false;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, symbols) != nullptr) {
            any = true;
            found = kallsyms_line_shows_rt_group_scheduling(line);
        }
        std::fclose(symbols);
        // A file that opens but yields no line proves nothing, so the configuration is tried next.
        // Once a line was read, a missing symbol means no.
        if (any) {
            return found ? kernel_shows::yes : kernel_shows::no;
        }
    }
    utsname kernel{};
    if (::uname(&kernel) != 0) {
        return kernel_shows::unknown;
    }
    // "/boot/config-" takes 13 characters and the release's array already counts its terminator,
    // so 16 more bytes always hold the path.
    char path[sizeof kernel.release + 16];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(path, sizeof path, "/boot/config-%s", kernel.release);
    std::FILE* configuration = std::fopen(path, "re");
    if (configuration == nullptr) {
        return kernel_shows::unknown;
    }
    kernel_shows shown = kernel_shows::unknown;
    char line[512];
    // Stops at the first line that settles it, whether yes or no.
    while (shown == kernel_shows::unknown && std::fgets(line, sizeof line, configuration) != nullptr) {
        shown = configuration_line_rt_group_scheduling(line);
    }
    std::fclose(configuration);
    // A configuration that does not name it has it off (Kconfig writes every
    // option it considered, and this one needs the CPU controller).
    return shown == kernel_shows::unknown ? kernel_shows::no : shown;
}

}  // namespace service
