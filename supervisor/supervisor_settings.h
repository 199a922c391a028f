// The supervisor's two settings, taken from its positional arguments.
#pragma once

namespace supervisor {

inline constexpr int default_watchdog_timeout = 60;
inline constexpr int default_kick_interval = 10;

struct supervisor_settings {
    int watchdog_timeout;  // seconds asked of the driver
    int kick_interval;     // seconds slept before each keep-alive
};

// Decimal text to int as atoi reads it (leading white space, one sign, digits
// up to the first other byte, 0 without digits), saturating at the int limits.
int argument_value(const char* text);

// First argument: the timeout; second: the interval; any further are ignored.
supervisor_settings settings_from_arguments(int argc, const char* const* argv);

// The kick interval for a driver that cannot set a timeout and holds `held`
// seconds (0 or less: not known): the given one where it is at most half of
// it, otherwise half of it, and 1 s at the least, so that one late keep-alive
// still leaves time.
int interval_for_held_timeout(int held, int interval);

}  // namespace supervisor
