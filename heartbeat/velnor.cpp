// velnor: prints a start banner, then the board's alive line every 10 seconds.
// It never touches the watchdog and ignores its command line but for --help
// and --version.

#include "alive_line.h"
#include "host_label.h"
#include "journal_output.h"
#include "program_info.h"
#include "watchdog_contract.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr auto cycle_seconds = static_cast<unsigned>(board::monitor_interval);

const board::program_info info{"velnor", "", "Prints a start line, then a line of board telemetry every 10 seconds.\n",
                               "It never opens the watchdog: running it is safe on a live board."};

}  // namespace

int main(int argc, char* argv[])
{
    if (board::answer_info_request(argc, argv, info, stdout)) {
        return 0;
    }
    board::line_buffer_if_journal(stdout, STDOUT_FILENO);
    board::host_name_field node_name{};
    const char* host = board::host_label(&node_name);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::printf("Entrado en velnr...%s.\r\n", host);

    for (;;) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
        ::sleep(cycle_seconds);
        const std::tm stamp = board::local_timestamp();
        board::write_alive_header(stdout, host, stamp, board::monitor_header_label);
        board::write_sensor_sweep(stdout);
    }
}
