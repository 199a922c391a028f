// velnor_ini: arms the board's watchdog, then feeds it every kick interval,
// printing one alive line per keep-alive and appending to the heartbeat log.
// It never stops the watchdog: once it ends, the board resets after the timeout.

#include "alive_line.h"
#include "capability_report.h"
#include "heartbeat_log.h"
#include "host_label.h"
#include "journal_output.h"
#include "program_info.h"
#include "standard_streams.h"
#include "start_report.h"
#include "supervisor_settings.h"
#include "watchdog_device.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

const board::program_info info{"velnor_ini", "[TIMEOUT [INTERVAL]]",
                               "Arms the watchdog /dev/watchdog0 with TIMEOUT seconds (default 60), then sends it a\n"
                               "keep-alive every INTERVAL seconds (default 10), printing a line of board telemetry\n"
                               "for each and appending to $MYHOME/watchdog.log.\n",
                               "Warning: running it arms the watchdog, and the board resets once it stops."};

}  // namespace

int main(int argc, char* argv[])
{
    if (board::answer_info_request(argc, argv, info, stdout)) {
        return 0;
    }
    // A reader of standard output that goes away must not end the feeding: the
    // write fails, as a write may, and the cycle goes on.
    std::signal(SIGPIPE, SIG_IGN);
    const int descriptor = board::open_standard_descriptors() ? board::watchdog_open() : -1;
    if (descriptor < 0) {
        std::fputs("Open watchdog device failed!\r\n", stderr);
        return -1;
    }
    board::line_buffer_if_journal(stdout, STDOUT_FILENO);

    // Zeroed, so that a driver which answers neither query reports "Code: 0".
    watchdog_info support{};
    if (board::watchdog_get_support(descriptor, &support) != 0) {
        std::fputs("Kick watchdog failed!\n", stderr);
    }

    const supervisor::supervisor_settings settings = supervisor::settings_from_arguments(argc, argv);
    // sleep(3) takes an unsigned count: a negative interval would become decades.
    if (settings.kick_interval < 0) {
        std::fputs("Invalid kick interval!\r\n", stderr);
        return -1;
    }

    const board::timeout_attempt attempt = board::try_watchdog_timeout(descriptor, settings.watchdog_timeout);
    const int timeout = attempt.seconds;
    int interval = settings.kick_interval;
    switch (attempt.answer) {
    case board::timeout_answer::taken:
        break;
    case board::timeout_answer::refused:
        std::fputs("Set watchdog timeout value failed!\r\n", stderr);
        return -1;
    case board::timeout_answer::cannot_set:
        // A driver that cannot set a timeout at all (no WDIOF_SETTIMEOUT, as
        // TI K3's and Xilinx's timebase watchdogs, or one whose own ioctl
        // handler does not know the request) is running since the open:
        // ending here would reset the board at every start. It is fed at the
        // timeout it holds instead. A value the driver refuses ends the start.
        interval = board::kick_interval_for(timeout, interval);
        // A driver that does not tell the timeout it holds either may hold
        // one as short as any: it is fed every second.
        supervisor::write_fitted_interval(stderr, timeout, interval);
        break;
    }
    supervisor::write_timeout_report(stdout, timeout);

    if (board::watchdog_get_support(descriptor, &support) != 0) {
        std::fputs("Kick watchdog failed!\r\n", stderr);
    }
    supervisor::write_capability_report(stdout, support.options);

    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
    std::FILE* log = supervisor::open_heartbeat_log(std::getenv("MYHOME"));
    if (log == nullptr) {
        std::fputs("Error! opening watchog.log file\n", stdout);
    }

    board::host_name_field node_name{};
    const char* host = board::host_label(&node_name);

    for (;;) {
        // An interval of 0 runs the cycles back to back; sleep(0) would only
        // cost a system call per cycle.
        if (interval > 0) {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
            ::sleep(static_cast<unsigned>(interval));
        }
        if (board::watchdog_keepalive(descriptor, &support) < 0) {
            std::fputs("Kick watchdog failed!\r\n", stderr);
            return -1;
        }
        const std::tm stamp = board::local_timestamp();
        board::write_alive_header(stdout, host, stamp, board::supervisor_header_label);
        if (log != nullptr) {
            supervisor::write_heartbeat_line(log, host, stamp);
        }
        board::write_sensor_sweep(stdout);
    }
}
