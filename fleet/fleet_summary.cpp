/*
 * Folds journal entries, one at a time, into per-board totals, then answers what the table, the
 * check and the picture ask of them. add_entry finds the entry's board, learns its boot and
 * interval, measures the time since the board's last entry, and then notes a reset or hands the
 * line on to the figures and bins. The boards share one bin origin and one bin width, so a late
 * line of one board can widen the bins of them all. The boards stay sorted by key, and a new one
 * moves others along: references to boards hold only until the next add_entry.
 */
#include "fleet_summary.h"

#include "fleet_time.h"
#include "start_report.h"
#include "watchdog_contract.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

namespace fleet {
namespace {

// Widened to 64 bits before the multiplication, so that the product is not formed in a narrower
// type.
constexpr std::uint64_t package_interval_usec = std::uint64_t{board::package_interval} * usec_per_second;
constexpr std::uint64_t monitor_interval_usec = std::uint64_t{board::monitor_interval} * usec_per_second;

// The board an entry is of: its machine, or its host name where the journal
// names no machine.
std::string key_of(const journal_entry& entry)
{
    // The prefix keeps a host whose name reads like a machine ID apart from that machine.
    return entry.machine_id.empty() ? "host:" + std::string(entry.host) : std::string(entry.machine_id);
}

board_summary& board_of(fleet_summary& summary, const journal_entry& entry)
{
    // The entries of one board come in runs (one stream a board, mostly):
    // the board before is tried first.
    if (summary.last_board < summary.boards.size()) {
        board_summary& before = summary.boards[summary.last_board];
        // Compares what the key is made of, without building the string. An entry without a
        // machine matches only a board without one, even where the host names agree.
        if (entry.machine_id.empty() ? before.machine_id.empty() && before.host == entry.host
                                     : before.machine_id == entry.machine_id) {
            return before;
        }
    }
    const std::string key = key_of(entry);
    // The boards are sorted by key, so this finds either the board itself or the place where
    // inserting it keeps the order.
    const auto at =
        std::lower_bound(summary.boards.begin(), summary.boards.end(), key,
                         [](const board_summary& board, const std::string& wanted) { return board.key < wanted; });
    if (at == summary.boards.end() || at->key != key) {
        board_summary added;
        added.key = key;
        added.machine_id = std::string(entry.machine_id);
        // Taken from the board's first entry only: a machine that changes its host name later
        // keeps this one.
        added.host = std::string(entry.host);
        // Full size from the start: widen_bins and add_alive index the bins without checking the
        // size.
        added.bins.resize(picture_bins);
        const auto inserted = summary.boards.insert(at, std::move(added));
        // Kept as an index, since an insertion may move the vector's storage, and set anew because
        // it shifts the boards behind it.
        summary.last_board = static_cast<std::size_t>(inserted - summary.boards.begin());
        return *inserted;
    }
    summary.last_board = static_cast<std::size_t>(at - summary.boards.begin());
    return *at;
}

// The interval of the boot being read, from what its units have said so far.
std::uint64_t current_interval(const board_summary& board)
{
    // 0 stands for nothing learned yet. Where both units have spoken the longer interval counts: a
    // supervisor at 20 s beside a monitor at 60 s gives 60 s.
    std::uint64_t interval = 0;
    if (board.supervisor_seen) {
        interval = board.supervisor_interval_usec != 0 ? board.supervisor_interval_usec : package_interval_usec;
    }
    if (board.monitor_seen) {
        interval = std::max(interval, monitor_interval_usec);
    }
    return interval != 0 ? interval : package_interval_usec;
}

// A new boot begins the units' intervals anew.
void enter_boot(board_summary& board, std::string_view boot_id)
{
    // An entry without a boot ID is taken as part of the boot being read.
    if (boot_id.empty() || (!board.boots.empty() && board.boots.back().id == boot_id)) {
        return;
    }
    // The 0 is filled in by add_entry once learn_interval has read the same entry.
    board.boots.push_back({std::string(boot_id), 0});
    board.supervisor_interval_usec = 0;
    board.supervisor_fitted = false;
    board.supervisor_seen = false;
    board.monitor_seen = false;
}

// Bounded before the cast, so that a negative number also becomes one second and not a huge
// unsigned value.
std::uint64_t seconds_to_usec(int seconds)
{
    // An interval of 0 runs the cycles back to back: a second bounds it.
    return static_cast<std::uint64_t>(std::max(seconds, 1)) * usec_per_second;
}

// What the entry says of its unit's interval.
void learn_interval(board_summary& board, const journal_entry& entry)
{
    if (entry.kind == entry_kind::monitor) {
        board.monitor_seen = true;
    }
    if (entry.kind != entry_kind::supervisor) {
        return;
    }
    // Set even if no interval is found below: current_interval then falls back to the package's.
    board.supervisor_seen = true;
    int seconds = 0;
    // A fitted interval in the message replaces whatever was known. The command line counts only
    // until some interval is known for this boot, so it never overrides a fitted one.
    if (supervisor::fitted_interval(entry.message, &seconds)) {
        board.supervisor_interval_usec = seconds_to_usec(seconds);
        board.supervisor_fitted = true;
    } else if (!board.supervisor_fitted && board.supervisor_interval_usec == 0 &&
               supervisor::command_line_interval(entry.command_line, &seconds)) {
        board.supervisor_interval_usec = seconds_to_usec(seconds);
    }
}

// Two bins into one, for every board, so that twice the time fits.
void widen_bins(fleet_summary& summary)
{
    for (board_summary& board : summary.boards) {
        // Merging in place works because bin `to` is written after bins 2 * to and 2 * to + 1 are
        // read, and later rounds read only higher ones.
        for (std::size_t to = 0; to < picture_bins; ++to) {
            reading_bin merged{};
            for (const std::size_t from : {2 * to, 2 * to + 1}) {
                // Past the old end there is nothing to merge, so the upper half comes out empty,
                // ready for later lines.
                if (from >= picture_bins) {
                    continue;
                }
                const reading_bin& bin = board.bins[from];
                for (std::size_t series = 0; series < series_count; ++series) {
                    // An empty bin's minimum and maximum are no readings; merged in, they would
                    // pull the range towards 0.
                    if (bin.count[series] == 0) {
                        continue;
                    }
                    merged.minimum[series] = merged.count[series] == 0
                                                 ? bin.minimum[series]
                                                 : std::min(merged.minimum[series], bin.minimum[series]);
                    merged.maximum[series] = merged.count[series] == 0
                                                 ? bin.maximum[series]
                                                 : std::max(merged.maximum[series], bin.maximum[series]);
                    merged.sum[series] += bin.sum[series];
                    merged.count[series] += bin.count[series];
                }
            }
            board.bins[to] = merged;
        }
    }
    // Doubled once, after every board is merged, so that one index means the same stretch of time
    // on each board.
    summary.bin_usec *= 2;
}

// Which bin `usec` falls into, the bins widened first where it lies past them.
std::size_t bin_index(fleet_summary& summary, std::uint64_t usec)
{
    // The first alive line of any board sets the origin for the whole fleet; 0 means not set yet.
    if (summary.bin_origin_usec == 0) {
        summary.bin_origin_usec = usec;
    }
    // A line before the origin (the journal's order is by time only nearly) goes into the first bin.
    const std::uint64_t since = usec > summary.bin_origin_usec ? usec - summary.bin_origin_usec : 0;
    while (since / summary.bin_usec >= picture_bins) {
        widen_bins(summary);
    }
    return static_cast<std::size_t>(since / summary.bin_usec);
}

void add_to_bin(reading_bin& bin, std::size_t series, double value)
{
    // An unreadable value leaves the count alone: a bin with no other reading stays empty, and the
    // picture's line breaks there.
    if (std::isnan(value)) {
        return;
    }
    bin.minimum[series] = bin.count[series] == 0 ? value : std::min(bin.minimum[series], value);
    bin.maximum[series] = bin.count[series] == 0 ? value : std::max(bin.maximum[series], value);
    bin.sum[series] += value;
    ++bin.count[series];
}

void add_alive(fleet_summary& summary, board_summary& board, const journal_entry& entry)
{
    const board::alive_read read = board::read_alive_line(entry.message);
    if (read.error == board::alive_read_error::not_alive) {
        return;  // the supervisor's report at its start, and the like
    }
    // Every bad line is counted, but only the first few are kept by time and error. It does not
    // move last_alive_usec, though add_entry has already taken it as a sign of life.
    if (read.error != board::alive_read_error::none) {
        if (board.first_bad_lines.size() < events_named) {
            board.first_bad_lines.push_back({entry.realtime_usec, read.error});
        }
        ++board.bad_line_count;
        return;
    }
    board.last_alive_usec = std::max(board.last_alive_usec, entry.realtime_usec);
    ++board.alive_lines;
    // The index comes first, as finding it may merge the bins. Merging overwrites bins without
    // resizing the vector, so `board` stays valid.
    reading_bin& bin = board.bins[bin_index(summary, entry.realtime_usec)];
    for (std::size_t zone = 0; zone < board::thermal_zone_count; ++zone) {
        add_to_bin(bin, zone, read.record.degrees[zone]);
        add_reading(board.zones[zone], read.record.degrees[zone]);
    }
    for (std::size_t rail = 0; rail < board::power_channel_count; ++rail) {
        // Rails follow the zones in the series numbering: with six zones, rail 0 is series 6.
        add_to_bin(bin, board::thermal_zone_count + rail, read.record.rails[rail].watts);
        add_reading(board.rails[rail], read.record.rails[rail].watts);
        if (board.rail_labels[rail].empty()) {
            board.rail_labels[rail] = std::string(read.record.rails[rail].label);
        }
    }
}

double hottest(const board_summary& board)
{
    // Stays at minus infinity for a board without readings, which ranks it below any measured one
    // and, unlike NaN, still compares properly in worst_first.
    double found = -std::numeric_limits<double>::infinity();
    for (const running_figure& zone : board.zones) {
        if (zone.count > 0) {
            found = std::max(found, zone.maximum);
        }
    }
    return found;
}

}  // namespace

void add_reading(running_figure& figure, double value)
{
    // Counted apart, since a single NaN added to the sum would spoil the mean for good.
    if (std::isnan(value)) {
        ++figure.unreadable;
        return;
    }
    if (figure.count == 0) {
        figure.minimum = value;
        figure.maximum = value;
    } else {
        figure.minimum = std::min(figure.minimum, value);
        figure.maximum = std::max(figure.maximum, value);
    }
    figure.sum += value;
    ++figure.count;
}

double mean(const running_figure& figure)
{
    // NaN, not 0, where nothing was read, so that it cannot pass for a measured zero.
    return figure.count == 0 ? std::numeric_limits<double>::quiet_NaN()
                             : figure.sum / static_cast<double>(figure.count);
}

fleet_summary begin_summary(std::uint64_t interval_override_usec)
{
    // The first bins as wide as the package's interval: a line each.
    return fleet_summary{interval_override_usec, {}, 0, package_interval_usec, 0};
}

void add_entry(fleet_summary& summary, const journal_entry& entry)
{
    // Without a host or a machine there is no board to count the entry for.
    if ((entry.host.empty() && entry.machine_id.empty()) || entry.kind == entry_kind::other) {
        return;
    }
    board_summary& board = board_of(summary, entry);
    const bool first = board.last_usec == 0;
    // A gap across a reboot is judged by the longer of the two boots' intervals.
    const std::uint64_t before = current_interval(board);
    // Must come after `before` is read, because a new boot clears what current_interval works
    // from.
    enter_boot(board, entry.boot_id);
    learn_interval(board, entry);
    if (!board.boots.empty()) {
        board.boots.back().interval_usec = current_interval(board);
    }
    // Every entry of the units is a sign of life: an alive line, a bad one,
    // the supervisor's report, the last reset's line.
    const std::uint64_t bound =
        gap_intervals * (summary.interval_override_usec != 0 ? summary.interval_override_usec
                                                             : std::max(before, current_interval(board)));
    // Were gap_intervals 3, a 30 s boot followed by a 60 s one would be allowed 180 s. The test
    // for a later time also keeps the unsigned subtraction from wrapping when entries arrive out
    // of order.
    if (!first && entry.realtime_usec > board.last_usec && entry.realtime_usec - board.last_usec > bound) {
        board.gaps.push_back({board.last_usec, entry.realtime_usec});
    }
    // Never moves back: an entry out of order would otherwise make the next one look like the end
    // of a gap.
    board.last_usec = std::max(board.last_usec, entry.realtime_usec);
    if (entry.kind == entry_kind::last_reset) {
        board.watchdog_resets.push_back(entry.realtime_usec);
    } else {
        add_alive(summary, board, entry);
    }
}

std::uint64_t interval_of(const fleet_summary& summary, const board_summary& board)
{
    return summary.interval_override_usec != 0 ? summary.interval_override_usec : current_interval(board);
}

std::uint64_t quiet_usec(const board_summary& board, std::uint64_t end_usec)
{
    return end_usec > board.last_usec ? end_usec - board.last_usec : 0;
}

bool silent(const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec)
{
    // The same bound as for a gap, but by the latest boot's interval alone. A last time of 0 means
    // nothing was heard yet, which is not silence.
    return board.last_usec != 0 && quiet_usec(board, end_usec) > gap_intervals * interval_of(summary, board);
}

health health_of(const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec)
{
    // One reset anywhere in the entries read is enough, even if the board has reported steadily
    // since.
    if (silent(summary, board, end_usec) || !board.watchdog_resets.empty()) {
        return health::critical;
    }
    if (!board.gaps.empty() || board.bad_line_count > 0) {
        return health::warning;
    }
    return health::ok;
}

const char* health_name(health state)
{
    switch (state) {
    case health::ok:
        return "ok";
    case health::warning:
        return "warning";
    case health::critical:
        return "critical";
    }
    return "unknown";
}

std::vector<const board_summary*> worst_first(const fleet_summary& summary, std::uint64_t end_usec)
{
    std::vector<const board_summary*> order;
    order.reserve(summary.boards.size());
    for (const board_summary& board : summary.boards) {
        order.push_back(&board);
    }
    const auto badness = [&summary, end_usec](const board_summary* board) {
        // Quiet within the bound counts as 0, so that ordinary seconds between lines do not order
        // the boards. The tuple compares from the left: any silent board comes before one with
        // many resets that still reports.
        const std::uint64_t silence = silent(summary, *board, end_usec) ? quiet_usec(*board, end_usec) : 0;
        return std::make_tuple(silence, board->watchdog_resets.size(), board->gaps.size(), board->bad_line_count,
                               hottest(*board));
    };
    std::stable_sort(order.begin(), order.end(), [&badness](const board_summary* a, const board_summary* b) {
        const auto worse_a = badness(a);
        const auto worse_b = badness(b);
        if (worse_a != worse_b) {
            return worse_a > worse_b;
        }
        return a->host < b->host;
    });
    return order;
}

std::size_t machines_named(const fleet_summary& summary, const std::string& host)
{
    // Counts the board itself too: 1 means that the name is not shared.
    return static_cast<std::size_t>(std::count_if(summary.boards.begin(), summary.boards.end(),
                                                  [&host](const board_summary& board) { return board.host == host; }));
}

std::string machine_tag(const fleet_summary& summary, const board_summary& board)
{
    std::size_t length = 0;
    bool shared = false;
    for (const board_summary& other : summary.boards) {
        // Compared by address, so `board` must be an element of summary.boards; a copy would count
        // as sharing its own name.
        if (&other == &board || other.host != board.host) {
            continue;
        }
        shared = true;
        std::size_t same = 0;
        while (same < board.machine_id.size() && same < other.machine_id.size() &&
               board.machine_id[same] == other.machine_id[same]) {
            ++same;
        }
        // One character past the longest common start tells the two apart: 3f9a1c207 and 3f9a1c205
        // share eight, so nine are needed.
        length = std::max(length, same + 1);
    }
    if (!shared || board.machine_id.empty()) {
        return {};
    }
    return board.machine_id.substr(0, std::max<std::size_t>(length, 8));
}

series_name name_of_series(const board_summary& board, std::size_t series)
{
    series_name name{};
    if (series < board::thermal_zone_count) {
        std::snprintf(name.text, sizeof name.text, "zone %zu", series);
    } else {
        // `series` must be below series_count, as the label is looked up without a check.
        const std::string& label = board.rail_labels[series - board::thermal_zone_count];
        std::snprintf(name.text, sizeof name.text, "%s", label.empty() ? "(rail)" : label.c_str());
    }
    return name;
}

}  // namespace fleet
