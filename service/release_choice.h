// The watchdog at a halt or a poweroff. Nothing feeds it any more, and the
// service manager releases it there only when it holds it itself
// (RuntimeWatchdogSec=). A driver that goes on counting at a halt (most SoCs'
// do; softdog and the 6300ESB's stop by themselves, unless
// watchdog.stop_on_reboot=0) would reset the halted board one timeout later,
// and so would a board that cannot cut its own power at a poweroff. So there
// the watchdog is released with the magic character, as the service manager
// releases its own: at the supervisor's stop, and again in systemd-shutdown's
// last step, which systemctl halt --force reaches without stopping any unit.
// halt -f, poweroff -f and systemctl halt -ff call reboot(2) at once: only
// the kernel can keep the board down then (a driver's WDOG_STOP_ON_REBOOT,
// or watchdog.stop_on_reboot=1; at a power-off from Linux 6.6 on). At a
// reboot it stays armed: systemd-shutdown takes it over (RebootWatchdogSec=).
#pragma once

#include "message.h"
#include "watchdog_facts.h"

#include <cstdint>

namespace service {

enum class going_down : std::uint8_t { no, halt, poweroff };

// A line of `systemctl list-jobs --no-legend --plain`: "7 halt.target start waiting".
going_down scan_job_line(const char* line);
// systemd-shutdown's verb: halt, poweroff, reboot or kexec.
going_down going_down_for_verb(const char* verb);

struct release_facts {
    going_down going;
    shown_state state;
    // Without watchdog sysfs: a supervisor armed the watchdog in this boot
    // and nothing released it since. Opening an idle watchdog would start it.
    bool armed_this_boot;
};

bool should_release(const release_facts& facts);

// What came of the release, as far as the kernel shows it.
message describe_release(going_down going, bool opened, shown_state after, const shown_number& timeout);

}  // namespace service
