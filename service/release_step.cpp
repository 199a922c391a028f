// ExecStopPost= and systemd-shutdown's last step: the release at a halt or a poweroff.

#include "steps.h"

#include "holder_facts.h"
#include "lines.h"
#include "pause.h"
#include "release_choice.h"
#include "runtime_marks.h"
#include "tool_output.h"
#include "watchdog_device.h"
#include "watchdog_facts.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace service {
namespace {

going_down job_in_hand();
void release_watchdog(going_down going);

}  // namespace

int run_release_at_stop()
{
    const going_down going = job_in_hand();
    const watchdog_facts facts = read_watchdog_facts();
    if (should_release({going, facts.state, armed_this_boot()})) {
        release_watchdog(going);
    }
    return 0;
}

int run_shutdown_step(const char* verb)
{
    const going_down going = going_down_for_verb(verb);
    const watchdog_facts facts = read_watchdog_facts();
    if (!should_release({going, facts.state, armed_this_boot()})) {
        return 0;
    }
    // A supervisor that survived the last kill (it is marked to, for a soft
    // reboot) still feeds: it goes first, and the device with it.
    const watchdog_nodes nodes = identify_watchdog_nodes();
    const device_holder holder = find_device_holder(nodes);
    if (holder.found && std::strcmp(holder.name, board::supervisor_name) == 0) {
        ::kill(holder.pid, SIGKILL);
        for (int tries = 0; tries < 100 && find_device_holder(nodes).found; ++tries) {
            pause_for(50);
        }
    }
    release_watchdog(going);
    return 0;
}

namespace {

void scan_job(const char* line, void* context)
{
    auto& going = *static_cast<going_down*>(context);
    if (going == going_down::no) {
        going = scan_job_line(line);
    }
}

// The halt or the poweroff that the service manager's jobs are bringing, if any.
going_down job_in_hand()
{
    going_down going = going_down::no;
    const char* const argv[] = {"systemctl", "list-jobs", "--no-legend", "--plain", nullptr};
    read_tool_output(argv, scan_job, &going);
    return going;
}

// The magic character, then the close; what came of it, as the kernel shows it.
// Signals wait from the open to the close: a stop's SIGTERM between them would
// end the step with the device released without the character, which leaves
// the watchdog running for the halted board.
void release_watchdog(going_down going)
{
    sigset_t every_signal;
    sigset_t before;
    sigfillset(&every_signal);
    ::sigprocmask(SIG_BLOCK, &every_signal, &before);  // NOLINT(concurrency-mt-unsafe): one thread
    // A holder that has just ended may not have let go of the device yet.
    int descriptor = board::watchdog_open();
    for (int tries = 0; descriptor < 0 && errno == EBUSY && tries < 20; ++tries) {
        pause_for(50);
        descriptor = board::watchdog_open();
    }
    const bool opened = descriptor >= 0 && board::watchdog_write_magic_character(descriptor) == 1;
    if (descriptor >= 0) {
        board::watchdog_close(descriptor);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);  // NOLINT(concurrency-mt-unsafe): one thread
    const watchdog_facts after = read_watchdog_facts();
    say(describe_release(going, opened, after.state, after.timeout));
    if (opened) {
        forget_armed();
    }
}

}  // namespace
}  // namespace service
