/*
 * Caps a kick interval at half the timeout: 15 and 10 give 7.
 */
#include "watchdog_contract.h"

namespace board {

int kick_interval_for(int timeout, int interval)
{
    if (timeout <= 0) {
        return 1;
    }
    if (interval <= timeout / 2) {
        return interval;
    }
    return timeout / 2 > 0 ? timeout / 2 : 1;
}

}  // namespace board
