// What the collector's journal says of each board, gathered entry by entry:
// its alive lines, its boots, its watchdog resets and the gaps between its
// lines. What is kept grows with the boards and their events, never with the
// lines: each reading goes into running figures.
#pragma once

#include "alive_line_reader.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

// What one journal entry of a board brings, as the reader found it.
enum class entry_kind : std::uint8_t { supervisor, monitor, last_reset, other };

struct journal_entry {
    std::uint64_t realtime_usec;
    std::string_view host;  // the journal's _HOSTNAME: the board, whatever its alive lines' label
    std::string_view boot_id;
    entry_kind kind;
    std::string_view message;
};

// The minimum, mean and maximum of a reading; nan readings are counted apart.
struct running_figure {
    double minimum = 0;
    double maximum = 0;
    double sum = 0;
    std::uint64_t count = 0;
    std::uint64_t unreadable = 0;
};

void add_reading(running_figure& figure, double value);
double mean(const running_figure& figure);  // NaN with no reading

// No alive line from a board for longer than this many intervals is a gap.
inline constexpr std::uint64_t gap_intervals = 2;

struct gap {
    std::uint64_t from_usec;  // the last line before it
    std::uint64_t to_usec;    // the first line after it
};

// A line that was not read as an alive line, for the report: where and why.
struct bad_line {
    std::uint64_t realtime_usec;
    board::alive_read_error error;
};

// The readings over time, for the picture, in a fixed number of bins: the
// bins widen, two into one, as the time the lines span grows.
inline constexpr std::size_t picture_bins = 240;
inline constexpr std::size_t series_count = board::thermal_zone_count + board::power_channel_count;

struct reading_bin {
    std::array<double, series_count> sum{};
    std::array<std::uint32_t, series_count> count{};
};

struct board_summary {
    std::string host;
    std::uint64_t last_usec = 0;  // the last alive line
    std::uint64_t alive_lines = 0;
    std::vector<std::string> boots;
    std::vector<std::uint64_t> watchdog_resets;
    std::vector<gap> gaps;
    std::uint64_t bad_line_count = 0;
    std::vector<bad_line> first_bad_lines;  // the first few, for the report
    std::array<running_figure, board::thermal_zone_count> zones{};
    std::array<running_figure, board::power_channel_count> rails{};
    std::array<std::string, board::power_channel_count> rail_labels{};
    std::vector<reading_bin> bins;  // picture_bins of them, from the fleet's bin origin
};

// How many bad lines of a board the report names one by one.
inline constexpr std::size_t bad_lines_named = 3;

struct fleet_summary {
    std::uint64_t interval_usec;  // the boards' kick interval
    std::vector<board_summary> boards;
    std::uint64_t bin_origin_usec;  // where the first bin begins; 0 before the first line
    std::uint64_t bin_usec;         // each bin's width
};

fleet_summary begin_summary(std::uint64_t interval_usec);

// Takes one entry, in the journal's order (by time within each board).
void add_entry(fleet_summary& summary, const journal_entry& entry);

}  // namespace fleet
