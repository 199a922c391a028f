// The started supervisor, as the steps after its start find it: the main
// process of velnor_ini.service once it runs velnor_ini.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace service {

// Whether `pid` runs velnor_ini and has not ended (a process that has ended
// but is not yet reaped is gone all the same).
bool runs_supervisor(pid_t pid);
// Whether `pid` exists and has not ended.
bool is_alive(pid_t pid);

// `pid` once it runs velnor_ini, waited for up to `seconds`; 0 where it did
// not come to, or ended first.
pid_t wait_for_supervisor(pid_t pid, int seconds);

// The value of `name` in the environment the supervisor was started with
// (its unit's Environment= and drop-ins), copied into `value`; false where
// it has none.
bool supervisor_environment(pid_t pid, const char* name, char* value, std::size_t size);

// The unit's main process and its invocation, as the service manager tells
// them; pid 0 where the unit has none (its start was skipped or refused).
struct started_supervisor {
    pid_t pid;
    char invocation[64];
};
started_supervisor find_started_supervisor();

// The timeout and interval the supervisor was started with: its first and
// second arguments, read as it reads them. False where they cannot be read.
bool supervisor_arguments(pid_t pid, int& timeout, int& interval);

}  // namespace service
