/*
 * Sorts the boards into critical and warning by their health and prints a single status line,
 * whose exit status the caller gets back. One critical board is enough to make the line critical;
 * boards that only warn are then counted but not named. Both lists keep the order of worst_first,
 * so the boards that are named come from its front. The line is built piece by piece on the
 * stream, and only its last piece ends it.
 */
#include "fleet_check.h"

#include "fleet_time.h"

#include <vector>

namespace fleet {
namespace {

constexpr const char* check_name = "VELNOR-FLEET";
// How many boards the status line names; the rest are counted.
constexpr std::size_t boards_named = 5;

// "node7 (silent 3.2 h)", "node3 (1 watchdog reset, 2 gaps)": what makes the board what it is.
void write_reason(std::FILE* out, const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec)
{
    std::fputs(board.host.c_str(), out);
    const std::string tag = machine_tag(summary, board);
    if (!tag.empty()) {
        std::fprintf(out, " [%s]", tag.c_str());
    }
    // The first reason written opens the bracket, and each later one follows a comma, whichever
    // reason happens to be first.
    const char* separator = " (";
    if (silent(summary, board, end_usec)) {
        std::fprintf(out, "%ssilent %s", separator, duration(quiet_usec(board, end_usec)).text);
        separator = ", ";
    }
    // A count of zero is left out, and 1 takes the singular word.
    const auto count = [&](std::size_t number, const char* one, const char* many) {
        if (number > 0) {
            std::fprintf(out, "%s%zu %s", separator, number, number == 1 ? one : many);
            separator = ", ";
        }
    };
    count(board.watchdog_resets.size(), "watchdog reset", "watchdog resets");
    count(board.gaps.size(), "gap", "gaps");
    count(static_cast<std::size_t>(board.bad_line_count), "bad line", "bad lines");
    std::fputs(")", out);
}

void write_boards(std::FILE* out, const fleet_summary& summary, const std::vector<const board_summary*>& boards,
                  std::uint64_t end_usec)
{
    // With seven boards, five are named and ", and 2 more" follows.
    for (std::size_t at = 0; at < boards.size() && at < boards_named; ++at) {
        std::fputs(at > 0 ? ", " : ": ", out);
        write_reason(out, summary, *boards[at], end_usec);
    }
    if (boards.size() > boards_named) {
        std::fprintf(out, ", and %zu more", boards.size() - boards_named);
    }
}

}  // namespace

int write_check(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec)
{
    std::vector<const board_summary*> critical;
    std::vector<const board_summary*> warning;
    // The list returned here ends with the loop, while the pointers copied from it are used below.
    for (const board_summary* board : worst_first(summary, end_usec)) {
        switch (health_of(summary, *board, end_usec)) {
        case health::critical:
            critical.push_back(board);
            break;
        case health::warning:
            warning.push_back(board);
            break;
        case health::ok:
            break;
        }
    }
    const std::size_t boards = summary.boards.size();
    int status = check_ok;
    if (!critical.empty()) {
        status = check_critical;
        std::fprintf(out, "%s CRITICAL - %zu of %zu boards reset by their watchdog or silent", check_name,
                     critical.size(), boards);
        write_boards(out, summary, critical, end_usec);
        if (!warning.empty()) {
            std::fprintf(out, "; %zu more with gaps or bad lines", warning.size());
        }
    } else if (!warning.empty()) {
        status = check_warning;
        std::fprintf(out, "%s WARNING - %zu of %zu boards with gaps or bad lines", check_name, warning.size(), boards);
        write_boards(out, summary, warning, end_usec);
    } else {
        // A summary without boards ends here too, with "0 boards" and check_ok.
        std::fprintf(out, "%s OK - %zu boards, none reset, silent, with gaps or bad lines", check_name, boards);
    }
    // The performance data follows whichever text was chosen, so its counts are there for healthy
    // fleets as well.
    std::fprintf(out, " | boards=%zu critical=%zu warning=%zu\n", boards, critical.size(), warning.size());
    return status;
}

int write_unknown(std::FILE* out, const char* why)
{
    std::fprintf(out, "%s UNKNOWN - %s\n", check_name, why);
    return check_unknown;
}

}  // namespace fleet
