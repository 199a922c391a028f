#include "fleet_table.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <tuple>

namespace fleet {
namespace {

constexpr std::uint64_t usec_per_second = 1000000;

// "2027-01-02 10:00:00", in UTC: the boards' own clocks' zones are not known here.
void write_time(std::FILE* out, std::uint64_t usec)
{
    const auto seconds = static_cast<std::time_t>(usec / usec_per_second);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    std::fputs(text, out);
}

struct duration_text {
    char text[32];
};

// "45 s", "12 min", "3.5 h", "2.0 d": as long as it fits a column.
duration_text duration(std::uint64_t usec)
{
    const double seconds = static_cast<double>(usec) / static_cast<double>(usec_per_second);
    duration_text shown{};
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

double hottest(const board_summary& board)
{
    double found = -std::numeric_limits<double>::infinity();
    for (const running_figure& zone : board.zones) {
        if (zone.count > 0) {
            found = std::max(found, zone.maximum);
        }
    }
    return found;
}

// One zone's or rail's row: its minimum, mean and maximum, with the decimals the line has.
void write_figure(std::FILE* out, const char* name, const running_figure& figure, bool rail)
{
    std::fprintf(out, "    %-8s", name);
    if (figure.count == 0) {
        std::fputs("  no reading", out);
    } else if (rail) {
        std::fprintf(out, "%7.3f  %7.3f  %7.3f W", figure.minimum, mean(figure), figure.maximum);
    } else {
        std::fprintf(out, "%7.1f  %7.1f  %7.1f C", figure.minimum, mean(figure), figure.maximum);
    }
    if (figure.unreadable > 0) {
        std::fprintf(out, "   %llu unreadable", static_cast<unsigned long long>(figure.unreadable));
    }
    std::fputc('\n', out);
}

void write_board(std::FILE* out, const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec)
{
    std::fprintf(out, "%-20s ", board.host.c_str());
    if (board.alive_lines == 0) {
        std::fputs("no alive line          -        ", out);
    } else {
        write_time(out, board.last_usec);
        std::fprintf(out, "  %-9s", duration(end_usec > board.last_usec ? end_usec - board.last_usec : 0).text);
    }
    std::fprintf(out, "%6zu %7zu %5zu %6llu%s\n", board.boots.size(), board.watchdog_resets.size(), board.gaps.size(),
                 static_cast<unsigned long long>(board.bad_line_count),
                 silent(summary, board, end_usec) ? "   silent" : "");
    for (const std::uint64_t reset : board.watchdog_resets) {
        std::fputs("    watchdog reset, said at ", out);
        write_time(out, reset);
        std::fputc('\n', out);
    }
    for (const gap& found : board.gaps) {
        std::fputs("    gap ", out);
        write_time(out, found.from_usec);
        std::fputs(" to ", out);
        write_time(out, found.to_usec);
        std::fprintf(out, ", %s\n", duration(found.to_usec - found.from_usec).text);
    }
    for (const bad_line& bad : board.first_bad_lines) {
        std::fputs("    bad line at ", out);
        write_time(out, bad.realtime_usec);
        std::fprintf(out, ": %s\n", board::describe(bad.error));
    }
    if (board.alive_lines == 0) {
        return;
    }
    std::fputs("                 min     mean      max\n", out);
    for (std::size_t zone = 0; zone < board.zones.size(); ++zone) {
        char name[32];
        std::snprintf(name, sizeof name, "zone %zu", zone);
        write_figure(out, name, board.zones[zone], false);
    }
    for (std::size_t rail = 0; rail < board.rails.size(); ++rail) {
        write_figure(out, board.rail_labels[rail].empty() ? "(rail)" : board.rail_labels[rail].c_str(),
                     board.rails[rail], true);
    }
}

}  // namespace

bool silent(const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec)
{
    return board.alive_lines > 0 && end_usec > board.last_usec &&
           end_usec - board.last_usec > gap_intervals * summary.interval_usec;
}

std::vector<const board_summary*> worst_first(const fleet_summary& summary, std::uint64_t end_usec)
{
    std::vector<const board_summary*> order;
    order.reserve(summary.boards.size());
    for (const board_summary& board : summary.boards) {
        order.push_back(&board);
    }
    const auto badness = [&summary, end_usec](const board_summary* board) {
        const std::uint64_t quiet = silent(summary, *board, end_usec) ? end_usec - board->last_usec : 0;
        return std::make_tuple(board->watchdog_resets.size(), board->gaps.size(), quiet, board->bad_line_count,
                               hottest(*board));
    };
    std::stable_sort(order.begin(), order.end(),
                     [&badness](const board_summary* a, const board_summary* b) { return badness(a) > badness(b); });
    return order;
}

void write_table(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec)
{
    std::fprintf(out, "%-20s %-19s  %-9s%6s %7s %5s %6s\n", "board", "last line (UTC)", "ago", "boots", "resets",
                 "gaps", "bad");
    for (const board_summary* board : worst_first(summary, end_usec)) {
        write_board(out, summary, *board, end_usec);
    }
}

}  // namespace fleet
