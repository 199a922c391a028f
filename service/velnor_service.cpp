// velnor-service: the steps of velnor_ini.service around the supervisor, and
// systemd-shutdown's last one at a halt or a poweroff. See unit_steps.h.

#include "program_info.h"
#include "steps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const board::program_info info{
    "velnor-service",
    "prepare [TIMEOUT INTERVAL] | arm TIMEOUT INTERVAL SUPERVISOR | after-start [PID] | release | halt | poweroff",
    "The steps of velnor_ini.service: before the start, the check for another holder of the\n"
    "watchdog and of the settings; the choice of the timeout and the interval, then SUPERVISOR\n"
    "in its place; after the start (velnor_ini-after-start.service), the supervisor's priority\n"
    "and the reports; the release of the watchdog at a halt or a poweroff, at the supervisor's\n"
    "stop and from systemd-shutdown.\n",
    "Warning: prepare and arm open the watchdog where the kernel shows nothing of it, which starts\n"
    "it, and arm runs the supervisor."};

bool is(const char* word, const char* name)
{
    return std::strcmp(word, name) == 0;
}

}  // namespace

// Each test checks argc before it reads argv, so a command with the wrong number of words, such as
// `arm 60 20` without a supervisor, falls through to the usage line and exits with 2.
int main(int argc, char* argv[])
{
    if (board::answer_info_request(argc, argv, info, stdout)) {
        return 0;
    }
    // Without settings, run_prepare ends after the holder check and the runtime directory, so the
    // driver is not asked.
    if (argc == 2 && is(argv[1], "prepare")) {
        return service::run_prepare(nullptr);
    }
    if (argc == 4 && is(argv[1], "prepare")) {
        const service::arming_request request{argv[2], argv[3]};
        return service::run_prepare(&request);
    }
    // Where the start succeeds this does not return: execv puts the supervisor in this process's
    // place, under the same pid.
    if (argc == 5 && is(argv[1], "arm")) {
        return service::run_arming({argv[2], argv[3]}, argv[4]);
    }
    // strtol gives 0 for text that does not begin with a number, and 0, like a missing PID, makes
    // run_after_start look for the supervisor itself.
    if ((argc == 2 || argc == 3) && is(argv[1], "after-start")) {
        return service::run_after_start(argc == 3 ? static_cast<pid_t>(std::strtol(argv[2], nullptr, 10)) : 0);
    }
    if (argc == 2 && is(argv[1], "release")) {
        return service::run_release_at_stop();
    }
    // systemd-shutdown runs its executables with the verb alone.
    if (argc == 2 &&
        (is(argv[1], "halt") || is(argv[1], "poweroff") || is(argv[1], "reboot") || is(argv[1], "kexec"))) {
        // The verb alone does not settle it: should_release also weighs the watchdog's state and
        // the mark that it was armed this boot.
        return service::run_shutdown_step(argv[1]);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fprintf(stderr, "usage: %s %s\n", info.name, info.usage);
    return 2;
}
