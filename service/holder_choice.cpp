/*
 * Builds the line in pieces, each appended to the last: who holds the device, by which path, and
 * what to change. A holder other than PID 1 returns early with its own advice; for PID 1 the
 * advice follows from where the runtime watchdog setting was found.
 */
#include "holder_choice.h"

#include "watchdog_facts.h"

#include <cstring>

namespace service {

message describe_holder(const device_holder& holder, const runtime_watchdog_scan& setting)
{
    message line{};
    append_format(line, "%s is held by ", board::watchdog_device_path);
    if (holder.pid == 1) {
        append_format(line, "%s (PID 1)", holder.name[0] != '\0' ? holder.name : "systemd");
    } else {
        // The name is empty where its comm could not be read: process 812 then shows as "PID 812
        // (gone)".
        append_format(line, "PID %d (%s)", static_cast<int>(holder.pid), holder.name[0] != '\0' ? holder.name : "gone");
    }
    // The legacy node, or another path, is the same watchdog.
    if (holder.node[0] != '\0' && std::strcmp(holder.node, board::watchdog_device_path) != 0) {
        append_format(line, " through %s", holder.node);
    }
    if (holder.pid != 1) {
        append_format(line,
                      ", which feeds it: the supervisor is not started; to hand the watchdog to it, stop that "
                      "process, then start %s",
                      board::supervisor_unit);
        return line;
    }
    // Tested before the file case below, whose condition holds here too and would name
    // setting.path; the advice differs as well, a reboot instead of daemon-reexec.
    if (setting.set && setting.turned_on && setting.on_kernel_command_line) {
        append_format(line, ", whose own runtime watchdog feeds it (systemd.watchdog_sec= on the kernel command line): "
                            "the supervisor is not started; to hand the watchdog to it, remove that setting from the "
                            "kernel command line and reboot");
        return line;
    }
    if (setting.set && setting.turned_on) {
        append_format(line, ", whose own runtime watchdog feeds it (RuntimeWatchdogSec= in %s)", setting.path);
    } else {
        // Reached when the scan found no setting, or one that is turned off, although PID 1 holds
        // the device.
        append_format(line, ", whose own runtime watchdog feeds it (RuntimeWatchdogSec=, set in no file of "
                            "/etc/systemd/system.conf and its drop-ins: at run time, or by the kernel command "
                            "line)");
    }
    append_format(line,
                  ": the supervisor is not started; to hand the watchdog to it, set RuntimeWatchdogSec=0 "
                  "there, run systemctl daemon-reexec, then start %s",
                  board::supervisor_unit);
    return line;
}

}  // namespace service
