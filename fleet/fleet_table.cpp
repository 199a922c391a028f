/*
 * Prints the fleet as fixed-width text: a header, then a block for each board in the order
 * worst_first gives. A block is the board's row, its first few watchdog resets, gaps and bad lines
 * with a count of the rest, then its zone and rail figures. The summary is only read. One end_usec
 * serves the ranking, the time ago and the silent mark, so that the three agree.
 */
#include "fleet_table.h"

#include "fleet_time.h"

#include <algorithm>

namespace fleet {
namespace {

// One zone's or rail's row: its minimum, mean and maximum, with the decimals the line has.
void write_figure(std::FILE* out, const char* name, const running_figure& figure, bool rail)
{
    // A name longer than eight characters is not cut: it pushes its figures to the right.
    std::fprintf(out, "    %-8s", name);
    // Without a reading the extremes are still their initial 0 and the mean is NaN, so words stand
    // in for all three.
    if (figure.count == 0) {
        std::fputs("  no reading", out);
    } else if (rail) {
        std::fprintf(out, "%7.3f  %7.3f  %7.3f W", figure.minimum, mean(figure), figure.maximum);
    } else {
        std::fprintf(out, "%7.1f  %7.1f  %7.1f C", figure.minimum, mean(figure), figure.maximum);
    }
    // Printed after either form, so a row can say both: no reading, 12 unreadable.
    if (figure.unreadable > 0) {
        std::fprintf(out, "   %llu unreadable", static_cast<unsigned long long>(figure.unreadable));
    }
    std::fputc('\n', out);
}

// "and 4 more gaps", where a list was cut.
void write_rest(std::FILE* out, std::size_t count, const char* what)
{
    // The test also keeps the unsigned subtraction from wrapping: 3 or fewer print nothing, 7
    // print "and 4 more".
    if (count > events_named) {
        std::fprintf(out, "    and %zu more %s\n", count - events_named, what);
    }
}

// The board's name in its row: its host name, and where other machines go
// by the same name, the start of its machine ID.
void write_name(std::FILE* out, const fleet_summary& summary, const board_summary& board)
{
    const std::string tag = machine_tag(summary, board);
    const std::string name = tag.empty() ? board.host : board.host + " [" + tag + "]";
    std::fprintf(out, "%-20s ", name.c_str());
}

void write_board(std::FILE* out, const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec)
{
    const std::size_t named_so = machines_named(summary, board.host);
    write_name(out, summary, board);
    // The texts lie in temporaries that live until the whole call ends: .text can be passed here,
    // but not kept as a pointer.
    std::fprintf(out, "%s  %-9s", utc_time(board.last_usec).text, duration(quiet_usec(board, end_usec)).text);
    // These widths repeat those of write_table's header; change both together.
    std::fprintf(out, "%6zu %7zu %5zu %6llu%s\n", board.boots.size(), board.watchdog_resets.size(), board.gaps.size(),
                 static_cast<unsigned long long>(board.bad_line_count),
                 silent(summary, board, end_usec) ? "   silent" : "");
    if (named_so > 1) {
        std::fprintf(out, "    one of %zu machines named %s: machine %s\n", named_so, board.host.c_str(),
                     board.machine_id.empty() ? "(not in the journal)" : board.machine_id.c_str());
    }
    for (std::size_t at = 0; at < std::min(board.watchdog_resets.size(), events_named); ++at) {
        std::fprintf(out, "    watchdog reset, said at %s\n", utc_time(board.watchdog_resets[at]).text);
    }
    write_rest(out, board.watchdog_resets.size(), "watchdog resets");
    for (std::size_t at = 0; at < std::min(board.gaps.size(), events_named); ++at) {
        const gap& found = board.gaps[at];
        std::fprintf(out, "    gap %s to %s, %s\n", utc_time(found.from_usec).text, utc_time(found.to_usec).text,
                     duration(found.to_usec - found.from_usec).text);
    }
    write_rest(out, board.gaps.size(), "gaps");
    for (const bad_line& bad : board.first_bad_lines) {
        std::fprintf(out, "    bad line at %s: %s\n", utc_time(bad.realtime_usec).text, board::describe(bad.error));
    }
    // The list of bad lines is already cut, so its size cannot tell the total; bad_line_count
    // does.
    write_rest(out, static_cast<std::size_t>(board.bad_line_count), "bad lines");
    if (board.alive_lines == 0) {
        std::fputs("    no alive line\n", out);
        return;
    }
    std::fputs("                 min     mean      max\n", out);
    for (std::size_t zone = 0; zone < board.zones.size(); ++zone) {
        write_figure(out, name_of_series(board, zone).text, board.zones[zone], false);
    }
    for (std::size_t rail = 0; rail < board.rails.size(); ++rail) {
        // Rails follow the zones in the series numbering: with six zones, rail 0 is series 6.
        write_figure(out, name_of_series(board, board::thermal_zone_count + rail).text, board.rails[rail], true);
    }
}

}  // namespace

void write_table(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec)
{
    std::fprintf(out, "%-20s %-19s  %-9s%6s %7s %5s %6s\n", "board", "last line (UTC)", "ago", "boots", "resets",
                 "gaps", "bad");
    for (const board_summary* board : worst_first(summary, end_usec)) {
        write_board(out, summary, *board, end_usec);
    }
}

}  // namespace fleet
