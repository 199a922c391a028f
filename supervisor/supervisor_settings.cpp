/*
 * Reads the supervisor's positional arguments over a set of defaults, clamping each number to int.
 * Zero and negative values pass through, so range checks are left to the caller.
 */
#include "supervisor_settings.h"

#include <climits>
#include <cstdlib>

namespace supervisor {

int argument_value(const char* text)
{
    // strtol saturates at the long limits, so clamping covers every overflow.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

supervisor_settings settings_from_arguments(int argc, const char* const* argv)
{
    supervisor_settings settings{default_watchdog_timeout, default_kick_interval};
    // argc counts the program name, so with argc 2 only the timeout is replaced and the interval
    // stays 10.
    if (argc > 1) {
        settings.watchdog_timeout = argument_value(argv[1]);
    }
    if (argc > 2) {
        settings.kick_interval = argument_value(argv[2]);
    }
    return settings;
}

}  // namespace supervisor
