/*
 * Finds out about the started supervisor from outside it, by asking systemctl for the unit's main
 * process and by reading that process's entries under /proc. The pid from find_started_supervisor
 * can be given to wait_for_supervisor, which polls until the process carries the supervisor's
 * name, and then to the functions that read its environment and arguments. Nothing is cached: each
 * call reads /proc afresh, and an entry that cannot be read counts as a process that is gone or
 * has no answer.
 */
#include "supervisor_facts.h"

#include "supervisor_settings.h"
#include "tool_output.h"
#include "watchdog_contract.h"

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
    // On failure the text becomes an empty string; otherwise the NUL goes right after what was
    // read, which is at most size - 1 bytes.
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
    // Taking the first '(' and the last ')' copes with odd names: "812 (a) b) S 1" gives the name
    // "a) b" and the state 'S'. Once close[1] is known to be a space, close[2] is at worst the
    // terminating NUL.
    const char* open = std::strchr(text, '(');
    const char* close = std::strrchr(text, ')');
    if (open == nullptr || close == nullptr || close < open || close[1] != ' ') {
        return false;
    }
    const auto name_length = static_cast<std::size_t>(close - open - 1);
    const std::size_t kept = name_length < name_size - 1 ? name_length : name_size - 1;
    std::memcpy(name, open + 1, kept);
    name[kept] = '\0';
    state = close[2];
    return true;
}

void pause_briefly()
{
    const timespec pause{0, 50L * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

}  // namespace

// The name alone is not enough: an ended process keeps its stat entry, name included, until it is
// reaped, so the states Z and X are ruled out too.
bool runs_supervisor(pid_t pid)
{
    char name[32];
    char state = 0;
    return process_status(pid, name, sizeof name, state) && std::strcmp(name, board::supervisor_name) == 0 &&
           state != 'Z' && state != 'X';
}

bool is_alive(pid_t pid)
{
    char name[32];
    char state = 0;
    return process_status(pid, name, sizeof name, state) && state != 'Z' && state != 'X';
}

pid_t wait_for_supervisor(pid_t pid, int seconds)
{
    // Twenty tries a second, 50 ms apart: 3 seconds make 60 tries. With `seconds` at 0 or below,
    // the process is not looked at and the result is 0.
    for (int tries = seconds * 20; tries > 0; --tries) {
        if (runs_supervisor(pid)) {
            return pid;
        }
        // A live process under another name may still be about to run the supervisor, so only its
        // end stops the wait early.
        if (!is_alive(pid)) {
            return 0;
        }
        pause_briefly();
    }
    return 0;
}

namespace {

// A line of `systemctl show -p MainPID -p InvocationID`: "MainPID=812".
void scan_show_line(const char* line, void* context)
{
    // The context is the structure that find_started_supervisor hands to read_tool_output. The two
    // properties are told apart by their prefix, so their order does not matter.
    auto& started = *static_cast<started_supervisor*>(context);
    if (std::strncmp(line, "MainPID=", 8) == 0) {
        started.pid = static_cast<pid_t>(std::strtol(line + 8, nullptr, 10));
    } else if (std::strncmp(line, "InvocationID=", 13) == 0) {
        std::snprintf(started.invocation, sizeof started.invocation, "%s",
                      line + 13);  // NOLINT(hicpp-vararg,cppcoreguidelines-pro-type-vararg)
        // Cuts the line end, which would otherwise become part of the invocation and spoil
        // comparisons with it.
        started.invocation[std::strcspn(started.invocation, "\n")] = '\0';
    }
}

}  // namespace

started_supervisor find_started_supervisor()
{
    started_supervisor started{};
    const char* const argv[] = {"systemctl", "show", "-p", "MainPID", "-p", "InvocationID", board::supervisor_unit,
                                nullptr};
    // A failed call may already have filled in a pid from its output, so it is set back to 0, the
    // value for "no process".
    if (!read_tool_output(argv, scan_show_line, &started) || started.pid < 0) {
        started.pid = 0;
    }
    return started;
}

bool supervisor_environment(pid_t pid, const char* name, char* value, std::size_t size)
{
    // One read takes at most 16383 bytes of the environment. The NUL added after them keeps strlen
    // inside the buffer even where the last entry was cut.
    char text[16384];
    const ssize_t length = read_process_file(pid, "environ", text, sizeof text);
    if (length <= 0) {
        return false;
    }
    const std::size_t name_length = std::strlen(name);
    // NAME=value entries, each ended by a NUL.
    for (const char* entry = text; entry < text + length; entry += std::strlen(entry) + 1) {
        // The '=' must follow at once, so that asking for "VELNOR" does not match
        // "VELNOR_TIMEOUT=60".
        if (std::strncmp(entry, name, name_length) == 0 && entry[name_length] == '=') {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
            std::snprintf(value, size, "%s", entry + name_length + 1);
            return true;
        }
    }
    return false;
}

// The command line "velnor_ini", "60", "10" gives a timeout of 60 and an interval of 10. Both
// outputs are written only after all three words were found, so a false result leaves them
// untouched.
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
        // Fewer than three words end here: stepping over the last one puts `word` at or past the
        // end of what was read.
        if (word >= end) {
            return false;
        }
        found = word;
        word += std::strlen(word) + 1;
    }
    timeout = supervisor::argument_value(words[1]);
    interval = supervisor::argument_value(words[2]);
    return true;
}

}  // namespace service
