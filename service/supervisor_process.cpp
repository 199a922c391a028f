/*
 * Finds the supervisor process and reads the arguments it was started with, using /proc and the
 * control group file system. wait_for_supervisor either follows a pid it is given or, for pid 0,
 * looks through the processes of the caller's own control group until one of them runs the
 * supervisor. The checks of name and state come from /proc/PID/stat and are read anew on each try,
 * since the process may change its program or end between two looks.
 */
#include "supervisor_process.h"

#include "priority.h"
#include "supervisor_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace service {
namespace {

// /proc/PID/NAME's text, with one read, NUL-terminated in `text`; its length,
// or a negative value where it cannot be read.
ssize_t read_process_file(pid_t pid, const char* name, char* text, std::size_t size)
{
    char path[64];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open(2)
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    const ssize_t length = ::read(file, text, size - 1);
    ::close(file);
    // `text` is a valid string whatever the read gave: empty on an error, otherwise ended right
    // after the bytes read.
    text[length > 0 ? length : 0] = '\0';
    return length;
}

// /proc/PID/stat: "PID (COMM) STATE ...". The name may hold spaces and
// parentheses, so the state follows the last ')'.
bool process_status(pid_t pid, char* name, std::size_t name_size, char& state)
{
    char text[512];
    if (read_process_file(pid, "stat", text, sizeof text) <= 0) {
        return false;
    }
    const char* open = std::strchr(text, '(');
    const char* close = std::strrchr(text, ')');
    // Rejects text without the expected shape before the name and state are taken from it; a name
    // cut short by the buffer could otherwise shift the state to a wrong character.
    if (open == nullptr || close == nullptr || close < open || close[1] != ' ') {
        return false;
    }
    const auto name_length = static_cast<std::size_t>(close - open - 1);
    // A longer name is cut to leave room for the NUL; the callers here pass 32 bytes, so they
    // compare at most 31 characters.
    const std::size_t kept = name_length < name_size - 1 ? name_length : name_size - 1;
    std::memcpy(name, open + 1, kept);
    name[kept] = '\0';
    state = close[2];
    return true;
}

// Builds the path of the cgroup.procs file for the caller's own control group. False where no line
// fits the hierarchy in use or the path would not fit in `size`.
bool cgroup_processes_path(char* path, std::size_t size)
{
    std::FILE* groups = std::fopen("/proc/self/cgroup", "re");
    if (groups == nullptr) {
        return false;
    }
    const cgroup_hierarchy hierarchy = read_cgroup_hierarchy();
    char line[PATH_MAX + 64];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, groups) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        const char* group = nullptr;
        const char* mount = nullptr;
        // The unified hierarchy's line begins with "0::". In hybrid mode
        // "0::/system.slice/a.service" becomes
        // "/sys/fs/cgroup/unified/system.slice/a.service/cgroup.procs"; without hybrid mode the
        // "unified" part is left out.
        if (std::strncmp(line, "0::", 3) == 0 && hierarchy != cgroup_hierarchy::legacy) {
            group = line + 3;
            mount = hierarchy == cgroup_hierarchy::hybrid ? "/sys/fs/cgroup/unified" : "/sys/fs/cgroup";
        } else if (const char* named = std::strstr(line, ":name=systemd:");
                   named != nullptr && hierarchy == cgroup_hierarchy::legacy) {
            group = named + std::strlen(":name=systemd:");
            mount = "/sys/fs/cgroup/systemd";
        }
        if (group != nullptr) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
            found = std::snprintf(path, size, "%s%s/cgroup.procs", mount, group) < static_cast<int>(size);
        }
    }
    std::fclose(groups);
    return found;
}

pid_t supervisor_in_cgroup(const char* processes)
{
    std::FILE* listing = std::fopen(processes, "re");
    if (listing == nullptr) {
        return 0;
    }
    pid_t found = 0;
    char line[32];
    while (found == 0 && std::fgets(line, sizeof line, listing) != nullptr) {
        const auto pid = static_cast<pid_t>(std::strtol(line, nullptr, 10));
        // The caller is itself in the group being listed, so its own pid is skipped. A line that
        // is no number gives 0 and is passed over as well.
        if (pid > 0 && pid != ::getpid() && runs_supervisor(pid)) {
            found = pid;
        }
    }
    std::fclose(listing);
    return found;
}

void pause_briefly()
{
    const timespec pause{0, 50L * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

}  // namespace

bool runs_supervisor(pid_t pid)
{
    char name[32];
    char state = 0;
    // A zombie still shows its old name in stat, so the state has to be checked beside the name.
    return process_status(pid, name, sizeof name, state) && std::strcmp(name, "velnor_ini") == 0 && state != 'Z' &&
           state != 'X';
}

bool is_alive(pid_t pid)
{
    char name[32];
    char state = 0;
    return process_status(pid, name, sizeof name, state) && state != 'Z' && state != 'X';
}

pid_t wait_for_supervisor(pid_t pid, int seconds)
{
    char processes[PATH_MAX];
    // The group's path is worked out once, before the polling; only the list of processes in it is
    // read again on each try. `processes` is filled in only for pid 0, the one case that uses it.
    const bool in_cgroup = pid == 0 && cgroup_processes_path(processes, sizeof processes);
    if (pid == 0 && !in_cgroup) {
        return 0;
    }
    // At 50 ms a pause, twenty tries make about a second, so 2 seconds give 40 tries.
    for (int tries = seconds * 20; tries > 0; --tries) {
        if (pid != 0) {
            if (runs_supervisor(pid)) {
                return pid;
            }
            // Checked after the name, so a live process that has not yet become the supervisor is
            // waited for. The search by group has no such early end: an empty group is polled
            // until the tries run out.
            if (!is_alive(pid)) {
                return 0;
            }
        } else if (const pid_t found = supervisor_in_cgroup(processes); found != 0) {
            return found;
        }
        pause_briefly();
    }
    return 0;
}

// Expects at least three words, as in "velnor_ini", "60", "10", and converts the second and third
// with the supervisor's own argument_value. On false, `timeout` and `interval` keep their former
// values.
bool supervisor_arguments(pid_t pid, int& timeout, int& interval)
{
    char text[256];
    const ssize_t length = read_process_file(pid, "cmdline", text, sizeof text);
    if (length <= 0) {
        return false;
    }
    // argv[0], then the timeout and the interval, each ended by a NUL.
    const char* const end = text + length;
    const char* words[3] = {};
    const char* word = text;
    for (const char*& found : words) {
        if (word >= end) {
            return false;
        }
        found = word;
        // Steps over the word and its NUL; the NUL that read_process_file adds stops strlen even
        // where the 255 bytes read end in the middle of a word.
        word += std::strlen(word) + 1;
    }
    timeout = supervisor::argument_value(words[1]);
    interval = supervisor::argument_value(words[2]);
    return true;
}

}  // namespace service
