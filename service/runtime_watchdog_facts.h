// Where the service manager's own runtime watchdog is set, for the line that
// tells an administrator what to change: the file whose RuntimeWatchdogSec=
// is the one in force, in the order systemd reads its configuration (the
// first system.conf found, then every system.conf.d/*.conf by name, one of
// /etc over the same name elsewhere), or the kernel command line's
// systemd.watchdog_sec=, which comes after them all.
#pragma once

#include <climits>

namespace service {

// Fed the configuration's lines file by file, in systemd's order.
struct runtime_watchdog_scan {
    bool in_manager_section;
    bool set;                     // some file assigned it
    bool turned_on;               // and the last assignment turns the runtime watchdog on
    bool on_kernel_command_line;  // that last one is the kernel command line's
    char path[PATH_MAX];
    const char* current_path;
};

void begin_configuration_file(runtime_watchdog_scan& scan, const char* path);
void scan_configuration_line(runtime_watchdog_scan& scan, const char* line);
// The kernel command line: systemd.watchdog_sec= there overrides the files.
void scan_kernel_command_line(runtime_watchdog_scan& scan, const char* command_line);

// Whether a RuntimeWatchdogSec= value turns the runtime watchdog on.
bool turns_runtime_watchdog_on(const char* value);

// The scan over this system's files and kernel command line.
runtime_watchdog_scan find_runtime_watchdog_setting();

}  // namespace service
