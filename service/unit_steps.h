// The supervisor unit's steps, each run by the service manager, each a few
// system calls over the decisions of the modules beside it. The start waits
// for one of them, the holder's check; the arming then becomes the
// supervisor, in the same process; what follows the start runs beside it,
// waited for by nothing.
#pragma once

#include "arming_choice.h"

#include <sys/types.h>

namespace service {

// ExecCondition= (with the system's privileges, to read every process's
// descriptors): 0 to go on, 1 to skip the start, said in one line, where
// another process holds the device. Going on, it leaves the steps after the
// start to a process of its own, which waits for the supervisor.
int run_holder_check();

// ExecStart=: chooses the timeout and the interval, asks the driver where
// the kernel shows nothing of it, forgets a magic close character left with
// the idle watchdog, then runs `supervisor` in this process's place with the
// two. Returns only where the settings are refused or it cannot run: 1.
int run_arming(const arming_request& request, const char* supervisor);

// After the start, beside the supervisor (`supervisor`, or found in this
// process's cgroup where 0): its real-time priority, the mark that it armed
// the watchdog, the last reset's line, and the timeout the driver set against
// the interval. It never fails: 0.
int run_after_start(pid_t supervisor);

// ExecStopPost= (with the system's privileges): the release at a halt or a
// poweroff. It never fails the stop: 0.
int run_release_at_stop();

// systemd-shutdown's last step, with the verb it runs for: every halt and
// poweroff, forced or not, comes here once every process but a survivor is
// gone. 0.
int run_shutdown_step(const char* verb);

}  // namespace service
