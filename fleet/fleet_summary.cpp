#include "fleet_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fleet {
namespace {

board_summary& board_of(fleet_summary& summary, std::string_view host)
{
    // The boards in the order of their names: a fleet's hundred boards are
    // found in a few comparisons, the millions of lines between them.
    const auto at =
        std::lower_bound(summary.boards.begin(), summary.boards.end(), host,
                         [](const board_summary& board, std::string_view name) { return board.host < name; });
    if (at != summary.boards.end() && at->host == host) {
        return *at;
    }
    board_summary added;
    added.host = std::string(host);
    added.bins.resize(picture_bins);
    return *summary.boards.insert(at, std::move(added));
}

void add_boot(board_summary& board, std::string_view boot_id)
{
    if (boot_id.empty() || (!board.boots.empty() && board.boots.back() == boot_id)) {
        return;
    }
    if (std::find(board.boots.begin(), board.boots.end(), boot_id) == board.boots.end()) {
        board.boots.emplace_back(boot_id);
    }
}

// Two bins into one, for every board, so that twice the time fits.
void widen_bins(fleet_summary& summary)
{
    for (board_summary& board : summary.boards) {
        for (std::size_t to = 0; to < picture_bins; ++to) {
            reading_bin merged{};
            for (const std::size_t from : {2 * to, 2 * to + 1}) {
                if (from < picture_bins) {
                    for (std::size_t series = 0; series < series_count; ++series) {
                        merged.sum[series] += board.bins[from].sum[series];
                        merged.count[series] += board.bins[from].count[series];
                    }
                }
            }
            board.bins[to] = merged;
        }
    }
    summary.bin_usec *= 2;
}

// Which bin `usec` falls into, the bins widened first where it lies past them.
std::size_t bin_index(fleet_summary& summary, std::uint64_t usec)
{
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
    if (!std::isnan(value)) {
        bin.sum[series] += value;
        ++bin.count[series];
    }
}

void add_alive(fleet_summary& summary, board_summary& board, const journal_entry& entry)
{
    const board::alive_read read = board::read_alive_line(entry.message);
    if (read.error == board::alive_read_error::not_alive) {
        return;  // the supervisor's report at its start, and the like
    }
    if (read.error != board::alive_read_error::none) {
        if (board.first_bad_lines.size() < bad_lines_named) {
            board.first_bad_lines.push_back({entry.realtime_usec, read.error});
        }
        ++board.bad_line_count;
        return;
    }
    if (board.alive_lines > 0 && entry.realtime_usec > board.last_usec &&
        entry.realtime_usec - board.last_usec > gap_intervals * summary.interval_usec) {
        board.gaps.push_back({board.last_usec, entry.realtime_usec});
    }
    board.last_usec = std::max(board.last_usec, entry.realtime_usec);
    ++board.alive_lines;
    reading_bin& bin = board.bins[bin_index(summary, entry.realtime_usec)];
    for (std::size_t zone = 0; zone < board::thermal_zone_count; ++zone) {
        add_to_bin(bin, zone, read.record.degrees[zone]);
    }
    for (std::size_t rail = 0; rail < board::power_channel_count; ++rail) {
        add_to_bin(bin, board::thermal_zone_count + rail, read.record.rails[rail].watts);
    }
    for (std::size_t zone = 0; zone < board::thermal_zone_count; ++zone) {
        add_reading(board.zones[zone], read.record.degrees[zone]);
    }
    for (std::size_t rail = 0; rail < board::power_channel_count; ++rail) {
        add_reading(board.rails[rail], read.record.rails[rail].watts);
        if (board.rail_labels[rail].empty()) {
            board.rail_labels[rail] = std::string(read.record.rails[rail].label);
        }
    }
}

}  // namespace

void add_reading(running_figure& figure, double value)
{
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
    return figure.count == 0 ? std::numeric_limits<double>::quiet_NaN()
                             : figure.sum / static_cast<double>(figure.count);
}

fleet_summary begin_summary(std::uint64_t interval_usec)
{
    // The first bins as wide as the interval: one line each.
    return fleet_summary{interval_usec, {}, 0, interval_usec};
}

void add_entry(fleet_summary& summary, const journal_entry& entry)
{
    if (entry.host.empty() || entry.kind == entry_kind::other) {
        return;
    }
    board_summary& board = board_of(summary, entry.host);
    add_boot(board, entry.boot_id);
    if (entry.kind == entry_kind::last_reset) {
        board.watchdog_resets.push_back(entry.realtime_usec);
    } else {
        add_alive(summary, board, entry);
    }
}

}  // namespace fleet
