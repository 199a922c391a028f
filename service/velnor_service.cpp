// velnor-service: the steps of velnor_ini.service around the supervisor, and
// systemd-shutdown's last one at a halt or a poweroff. See unit_steps.h.

#include "program_info.h"
#include "unit_steps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const board::program_info info{
    "velnor-service", "prepare | arm TIMEOUT INTERVAL SUPERVISOR | after-start [PID] | release | halt | poweroff",
    "The steps of velnor_ini.service: the check for another holder of the watchdog before the\n"
    "start; the choice of the timeout and the interval, then SUPERVISOR in its place; after the\n"
    "start, the supervisor's priority and the reports; the release of the watchdog at a halt or\n"
    "a poweroff, at the supervisor's stop and from systemd-shutdown.\n",
    "Warning: arm opens the watchdog where the kernel shows nothing of it, and runs the supervisor."};

bool is(const char* word, const char* name)
{
    return std::strcmp(word, name) == 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (board::answer_info_request(argc, argv, info, stdout)) {
        return 0;
    }
    if (argc == 2 && is(argv[1], "prepare")) {
        return service::run_holder_check();
    }
    if (argc == 5 && is(argv[1], "arm")) {
        return service::run_arming({argv[2], argv[3]}, argv[4]);
    }
    if ((argc == 2 || argc == 3) && is(argv[1], "after-start")) {
        return service::run_after_start(argc == 3 ? static_cast<pid_t>(std::strtol(argv[2], nullptr, 10)) : 0);
    }
    if (argc == 2 && is(argv[1], "release")) {
        return service::run_release_at_stop();
    }
    // systemd-shutdown runs its executables with the verb alone.
    if (argc == 2 &&
        (is(argv[1], "halt") || is(argv[1], "poweroff") || is(argv[1], "reboot") || is(argv[1], "kexec"))) {
        return service::run_shutdown_step(argv[1]);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fprintf(stderr, "usage: %s %s\n", info.name, info.usage);
    return 2;
}
