// The supervisor's two settings, taken from its positional arguments.
#pragma once

#include "watchdog_contract.h"

namespace supervisor {

inline constexpr int default_watchdog_timeout = board::package_timeout;
inline constexpr int default_kick_interval = board::package_interval;

struct supervisor_settings {
    int watchdog_timeout;  // seconds asked of the driver
    int kick_interval;     // seconds slept before each keep-alive
};

// Decimal text to int as atoi reads it (leading white space, one sign, digits
// up to the first other byte, 0 without digits), saturating at the int limits.
int argument_value(const char* text);

// First argument: the timeout; second: the interval; any further are ignored.
supervisor_settings settings_from_arguments(int argc, const char* const* argv);

}  // namespace supervisor
