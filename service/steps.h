// The supervisor unit's steps, each run by the service manager, each a few
// system calls over the decisions of the modules beside it. The start waits
// for one of them, the check of the holder and the settings; the arming then
// becomes the supervisor, in the same process; what follows the start is a
// unit of its own beside it, waited for by nothing.
#pragma once

#include "arming_choice.h"

#include <sys/types.h>

namespace service {

// ExecCondition= (with the system's privileges, to read every process's
// descriptors): another process that holds the device skips the start, said
// in one line (skip_start). Given the administrator's settings, the arming's
// choice is made here as well, so that the start waits for it: a setting
// that cannot work fails the start, with its one line (fail_start). Where
// the kernel shows nothing of the driver, the driver is asked here, once a
// start, and its answer kept for the arming. 0 to go on.
inline constexpr int skip_start = 1;
inline constexpr int fail_start = 255;
int run_prepare(const arming_request* request);

// ExecStart=: chooses the timeout and the interval again, from the same
// facts (and the driver's kept answer), forgets a magic close character left
// with the idle watchdog, then runs `supervisor` in this process's place
// with the two. Returns only where the settings are refused or it cannot
// run: 1.
int run_arming(const arming_request& request, const char* supervisor);

// velnor_ini-after-start.service, after the start and waited for by
// nothing: for the supervisor (`supervisor`, or the main process of
// velnor_ini.service where 0), its real-time priority, the mark that it
// armed the watchdog, the last reset's line, and the timeout the driver set
// against the interval. It never fails: 0.
int run_after_start(pid_t supervisor);

// ExecStopPost= (with the system's privileges): the release at a halt or a
// poweroff. It never fails the stop: 0.
int run_release_at_stop();

// systemd-shutdown's last step, with the verb it runs for: every halt and
// poweroff that systemd-shutdown runs for (systemctl halt --force too, which
// stops no unit) comes here once every process but a survivor is gone;
// halt -f and poweroff -f call the kernel at once and run nothing. 0.
int run_shutdown_step(const char* verb);

}  // namespace service
