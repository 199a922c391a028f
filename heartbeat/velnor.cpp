// velnor: prints a start banner, then the board's alive line every 10 seconds.
// It never touches the watchdog and ignores its command line.

#include "alive_line.h"
#include "host_label.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr unsigned cycle_seconds = 10;
}

int main()
{
    board::host_name_field node_name{};
    const char* host = board::host_label(&node_name);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::printf("Entrado en velnr...%s.\r\n", host);

    for (;;) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
        ::sleep(cycle_seconds);
        const std::tm stamp = board::local_timestamp();
        board::write_alive_header(stdout, host, stamp, "Temp:");
        board::write_sensor_sweep(stdout);
    }
}
