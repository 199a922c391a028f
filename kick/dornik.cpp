// dornik: one keep-alive to the board's watchdog, then exit. Opening the device
// starts an idle watchdog, and nothing here stops it: after a successful run the
// board resets once the timeout passes unless something else keeps feeding it.

#include "program_info.h"
#include "standard_streams.h"
#include "watchdog_device.h"

#include <cstdio>

namespace {

const board::program_info info{"dornik", "", "Sends the watchdog /dev/watchdog0 one keep-alive, then exits.\n",
                               "Warning: running it starts an idle watchdog, and the board resets one timeout later."};

}  // namespace

int main(int argc, char* argv[])
{
    if (board::answer_info_request(argc, argv, info, stdout)) {
        return 0;
    }
    const int descriptor = board::open_standard_descriptors() ? board::watchdog_open() : -1;
    if (descriptor < 0) {
        std::fputs("Open watchdog device failed!\r\n", stderr);
        return -1;
    }
    watchdog_info scratch{};
    if (board::watchdog_keepalive(descriptor, &scratch) < 0) {
        std::fputs("Kick watchdog failed!\r\n", stderr);
        return -1;
    }
    if (board::watchdog_close(descriptor) < 0) {
        std::fputs("Failed to close watchdog device.", stderr);
        return -1;
    }
    return 0;
}
