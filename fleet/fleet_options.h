// The command line of velnor-fleet, read into plain values.
#pragma once

#include "watchdog_contract.h"

#include <cstddef>
#include <cstdint>

namespace fleet {

// Where systemd-journal-remote writes by default.
inline constexpr const char* default_directory = "/var/log/journal/remote";
inline constexpr std::size_t boards_named_at_most = 64;
inline constexpr std::size_t directories_at_most = 16;

// What is written to standard output: the table, one JSON object a board,
// or the boards' figures in the OpenMetrics text format.
enum class output_format : std::uint8_t { table, json, openmetrics };

struct fleet_options {
    const char* directories[directories_at_most] = {};
    std::size_t directory_count = 0;  // none given: default_directory
    std::uint64_t since_usec = 0;
    std::uint64_t until_usec = UINT64_MAX;  // UINT64_MAX: not given
    std::uint64_t interval_usec = 0;        // 0: each boot's own
    const char* boards[boards_named_at_most] = {};
    std::size_t board_count = 0;
    const char* picture = nullptr;  // an SVG file to draw, or none
    output_format output = output_format::table;
    bool check = false;  // a monitoring check's status line and exit status
    bool help = false;
};

// What was wrong with a command line, for its one line of usage.
struct option_error {
    char text[192];
};

// A time as --since and --until take it, into microseconds since the epoch:
// "now", "-N" with s, m, h or d (that long before `now_usec`), or
// "YYYY-MM-DD[ HH:MM[:SS]]" in UTC. False for anything else.
bool parse_time(const char* text, std::uint64_t now_usec, std::uint64_t* usec);

// False, with what was wrong in `why` (naming the option), for a command
// line that is not one. Options take their value as the next argument or
// after "=".
bool parse_options(int argc, char** argv, std::uint64_t now_usec, fleet_options* options, option_error* why);

}  // namespace fleet
