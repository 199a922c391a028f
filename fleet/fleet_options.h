// The command line of velnor-fleet, read into plain values.
#pragma once

#include "watchdog_contract.h"

#include <cstdint>

namespace fleet {

// Where systemd-journal-remote writes by default.
inline constexpr const char* default_directory = "/var/log/journal/remote";
inline constexpr std::uint64_t default_interval_seconds = board::package_interval;
inline constexpr std::size_t boards_named_at_most = 64;

struct fleet_options {
    const char* directory = default_directory;
    std::uint64_t since_usec = 0;
    std::uint64_t until_usec = UINT64_MAX;  // UINT64_MAX: not given
    std::uint64_t interval_usec = default_interval_seconds * 1000000;
    const char* boards[boards_named_at_most] = {};
    std::size_t board_count = 0;
    const char* picture = nullptr;  // an SVG file to draw, or none
    bool help = false;
};

// A time as --since and --until take it, into microseconds since the epoch:
// "now", "-N" with s, m, h or d (that long before `now_usec`), or
// "YYYY-MM-DD[ HH:MM[:SS]]" in UTC. False for anything else.
bool parse_time(const char* text, std::uint64_t now_usec, std::uint64_t* usec);

// False, with the reason in `why`, for a command line that is not one.
bool parse_options(int argc, char** argv, std::uint64_t now_usec, fleet_options* options, const char** why);

}  // namespace fleet
