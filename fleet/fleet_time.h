// Times as the journal keeps them: microseconds since the epoch, shown in
// UTC, since the boards' own clocks' zones are not known on the collector.
#pragma once

#include <cstdint>

namespace fleet {

inline constexpr std::uint64_t usec_per_second = 1000000;
inline constexpr double usec_per_hour = 3600e6;

struct time_text {
    char text[32];
};

// "2027-01-02 10:00:00".
time_text utc_time(std::uint64_t usec);

// "45 s", "12 min", "3.5 h", "2.0 d": as long as it fits a column.
time_text duration(std::uint64_t usec);

}  // namespace fleet
