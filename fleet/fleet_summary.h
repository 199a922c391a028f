// What the collector's journal says of each board, gathered entry by entry,
// and the rules the views share: a board is its machine; a gap is a time
// with no entry of the units from it, longer than twice the interval its
// units send at; it is silent when its last entry is older than that at the
// window's end; and the boards are ranked silent first, then by their
// watchdog resets, their gaps and their bad lines. What is kept grows with
// the boards and their events, never with the lines: each reading goes into
// running figures.
#pragma once

#include "alive_line_reader.h"
#include "journal_entry.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fleet {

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

// No entry from a board for longer than this many of its intervals is a gap.
inline constexpr std::uint64_t gap_intervals = 2;

struct gap {
    std::uint64_t from_usec;  // the last entry before it
    std::uint64_t to_usec;    // the first entry after it
};

// A line that was not read as an alive line, for the report: where and why.
struct bad_line {
    std::uint64_t realtime_usec;
    board::alive_read_error error;
};

// How many of a board's watchdog resets, gaps and bad lines the views name
// one by one; the rest are counted.
inline constexpr std::size_t events_named = 3;

// The readings over time, for the picture, in a fixed number of bins: the
// bins widen, two into one, as the time the lines span grows.
inline constexpr std::size_t picture_bins = 240;
inline constexpr std::size_t series_count = board::thermal_zone_count + board::power_channel_count;

struct reading_bin {
    std::array<double, series_count> sum{};
    std::array<double, series_count> minimum{};
    std::array<double, series_count> maximum{};
    std::array<std::uint32_t, series_count> count{};
};

// A boot of a board, and the interval its units send at in it: the
// supervisor's (from its command line, or the one it fitted to its driver)
// or the monitor's, whichever is longer.
struct boot_record {
    std::string id;
    std::uint64_t interval_usec = 0;
};

struct board_summary {
    std::string key;         // the machine ID, or "host:" and the host name where the journal holds none
    std::string machine_id;  // empty where the journal holds none
    std::string host;
    std::uint64_t last_usec = 0;        // the last entry of the units
    std::uint64_t last_alive_usec = 0;  // the last alive line
    std::uint64_t alive_lines = 0;
    std::vector<boot_record> boots;
    std::vector<std::uint64_t> watchdog_resets;
    std::vector<gap> gaps;
    std::uint64_t bad_line_count = 0;
    std::vector<bad_line> first_bad_lines;  // the first events_named
    std::array<running_figure, board::thermal_zone_count> zones{};
    std::array<running_figure, board::power_channel_count> rails{};
    std::array<std::string, board::power_channel_count> rail_labels{};
    std::vector<reading_bin> bins;  // picture_bins of them, from the fleet's bin origin

    // What the current boot's units have said of their intervals.
    std::uint64_t supervisor_interval_usec = 0;  // 0: not said
    bool supervisor_fitted = false;  // said by the supervisor's own line, which the command line does not override
    bool supervisor_seen = false;
    bool monitor_seen = false;
};

struct fleet_summary {
    std::uint64_t interval_override_usec;  // --interval, for every board; 0: each boot's own
    std::vector<board_summary> boards;     // by key
    std::uint64_t bin_origin_usec;         // where the first bin begins; 0 before the first line
    std::uint64_t bin_usec;                // each bin's width
    std::size_t last_board;                // the board of the entry before, which the next is most often of
};

fleet_summary begin_summary(std::uint64_t interval_override_usec);

// Takes one entry, in the journal's order (by time within each board).
void add_entry(fleet_summary& summary, const journal_entry& entry);

// The interval by which a board's current boot is judged.
std::uint64_t interval_of(const fleet_summary& summary, const board_summary& board);

// How long a board has sent nothing at `end_usec`, and whether that is
// silence: longer than gap_intervals of its interval.
std::uint64_t quiet_usec(const board_summary& board, std::uint64_t end_usec);
bool silent(const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec);

// What a monitoring check makes of a board: critical where it reset by its
// watchdog in the window or is silent now, a warning where it had gaps or
// bad lines.
enum class health : std::uint8_t { ok, warning, critical };
health health_of(const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec);
const char* health_name(health state);  // "ok", "warning", "critical"

// The boards in the views' order: silent now first, longest silent first;
// then the most watchdog resets, the most gaps, the most bad lines, the
// hottest; by name where all that is equal.
std::vector<const board_summary*> worst_first(const fleet_summary& summary, std::uint64_t end_usec);

// How many machines of the fleet go by `host`: cloned images share one.
std::size_t machines_named(const fleet_summary& summary, const std::string& host);

// What tells a board apart from the other machines of its host name, for
// the views: the start of its machine ID, eight digits or as many more as
// it takes; empty where no other machine shares the name.
std::string machine_tag(const fleet_summary& summary, const board_summary& board);

struct series_name {
    char text[40];
};

// "zone 0" to "zone 5", then the rails' labels as the lines give them.
series_name name_of_series(const board_summary& board, std::size_t series);

}  // namespace fleet
