// The started supervisor, as the steps after its start find it: the unit's
// main process once it runs velnor_ini, among the processes of the unit's
// own cgroup, where the step runs too.
#pragma once

#include <sys/types.h>

namespace service {

// Whether `pid` runs velnor_ini and has not ended (a process that has ended
// but is not yet reaped is gone all the same).
bool runs_supervisor(pid_t pid);
// Whether `pid` exists and has not ended.
bool is_alive(pid_t pid);

// The supervisor among this process's cgroup's processes, waited for up to
// `seconds`: `pid` where given, else the first other process that runs
// velnor_ini. 0 where none came, or `pid` ended first.
pid_t wait_for_supervisor(pid_t pid, int seconds);

// The timeout and interval the supervisor was started with: its first and
// second arguments, read as it reads them. False where they cannot be read.
bool supervisor_arguments(pid_t pid, int& timeout, int& interval);

}  // namespace service
