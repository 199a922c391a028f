/*
 * Turns microsecond counts into short texts, returned by value in a fixed buffer, so calls share
 * no state.
 */
#include "fleet_time.h"

#include <cstdio>
#include <ctime>

namespace fleet {

time_text utc_time(std::uint64_t usec)
{
    // The division drops the fraction: 1999999 shows as second 1.
    const auto seconds = static_cast<std::time_t>(usec / usec_per_second);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    time_text shown{};
    std::strftime(shown.text, sizeof shown.text, "%Y-%m-%d %H:%M:%S", &utc);
    return shown;
}

time_text duration(std::uint64_t usec)
{
    const double seconds = static_cast<double>(usec) / static_cast<double>(usec_per_second);
    time_text shown{};
    // A unit gives way at two of the next: 119 s stays "119 s", while 12600 s is past 7200 and
    // shows as "3.5 h".
    if (seconds < 120) {
        std::snprintf(shown.text, sizeof shown.text, "%.0f s", seconds);
    } else if (seconds < 7200) {
        std::snprintf(shown.text, sizeof shown.text, "%.0f min", seconds / 60);
    } else if (seconds < 172800) {
        std::snprintf(shown.text, sizeof shown.text, "%.1f h", seconds / 3600);
    } else {
        std::snprintf(shown.text, sizeof shown.text, "%.1f d", seconds / 86400);
    }
    return shown;
}

}  // namespace fleet
