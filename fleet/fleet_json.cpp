/*
 * Writes each board as one JSON object straight to the stream, with no tree built in between. The
 * braces, commas and quotes are part of the string literals, so the order of the calls is the
 * syntax: a field moved or left out can break the object. Names and ids are quoted and escaped,
 * times and spans become quoted decimals, and counts and readings stay plain numbers. A value the
 * board lacks is written as null, so each object has the same keys.
 */
#include "fleet_json.h"

#include "text_escape.h"

#include <algorithm>
#include <string_view>

namespace fleet {
namespace {

void write_string(std::FILE* out, std::string_view text)
{
    std::fputc('"', out);
    write_json_text(out, text);
    std::fputc('"', out);
}

// A time, or a count of microseconds, as journalctl writes them: a string.
void write_usec(std::FILE* out, std::uint64_t usec)
{
    std::fprintf(out, R"("%llu")", static_cast<unsigned long long>(usec));
}

// Without a reading there is no minimum, mean or maximum to give, so all three are null; the two
// counts are written either way.
void write_figure(std::FILE* out, const char* name, const running_figure& figure)
{
    std::fputs(R"({"name":)", out);
    write_string(out, name);
    if (figure.count > 0) {
        std::fprintf(out, R"(,"min":%.10g,"mean":%.10g,"max":%.10g)", figure.minimum, mean(figure), figure.maximum);
    } else {
        std::fputs(R"(,"min":null,"mean":null,"max":null)", out);
    }
    std::fprintf(out, R"(,"readings":%llu,"unreadable":%llu})", static_cast<unsigned long long>(figure.count),
                 static_cast<unsigned long long>(figure.unreadable));
}

void write_board(std::FILE* out, const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec)
{
    std::fputs(R"({"host":)", out);
    write_string(out, board.host);
    std::fputs(R"(,"machine_id":)", out);
    if (board.machine_id.empty()) {
        std::fputs("null", out);
    } else {
        write_string(out, board.machine_id);
    }
    // The health name is put between quotes unescaped, so it must hold no quote or backslash.
    std::fprintf(out, R"(,"machines_named_so":%zu,"health":"%s","silent":%s)", machines_named(summary, board.host),
                 health_name(health_of(summary, board, end_usec)), silent(summary, board, end_usec) ? "true" : "false");
    std::fputs(R"(,"last_line_usec":)", out);
    write_usec(out, board.last_usec);
    std::fputs(R"(,"last_alive_usec":)", out);
    // Null keeps "no alive line" apart from a time of "0".
    if (board.alive_lines > 0) {
        write_usec(out, board.last_alive_usec);
    } else {
        std::fputs("null", out);
    }
    std::fputs(R"(,"quiet_usec":)", out);
    write_usec(out, quiet_usec(board, end_usec));
    std::fputs(R"(,"interval_usec":)", out);
    write_usec(out, interval_of(summary, board));
    std::fprintf(out, R"(,"alive_lines":%llu,"boots":[)", static_cast<unsigned long long>(board.alive_lines));
    // The comma goes before each element but the first, so an empty list comes out as []. The
    // closing bracket is in the literal after the loop.
    for (std::size_t at = 0; at < board.boots.size(); ++at) {
        std::fputs(at > 0 ? "," : "", out);
        write_string(out, board.boots[at].id);
    }
    std::fputs(R"(],"watchdog_resets_usec":[)", out);
    for (std::size_t at = 0; at < board.watchdog_resets.size(); ++at) {
        std::fputs(at > 0 ? "," : "", out);
        write_usec(out, board.watchdog_resets[at]);
    }
    std::fputs(R"(],"gaps":[)", out);
    for (std::size_t at = 0; at < board.gaps.size(); ++at) {
        std::fputs(at > 0 ? R"(,{"from_usec":)" : R"({"from_usec":)", out);
        write_usec(out, board.gaps[at].from_usec);
        std::fputs(R"(,"to_usec":)", out);
        write_usec(out, board.gaps[at].to_usec);
        std::fputc('}', out);
    }
    // The count has its own field and is not the length of the list after it; a reader must not
    // take the two as equal.
    std::fprintf(out, R"(],"bad_lines":%llu,"first_bad_lines":[)",
                 static_cast<unsigned long long>(board.bad_line_count));
    for (std::size_t at = 0; at < board.first_bad_lines.size(); ++at) {
        std::fputs(at > 0 ? R"(,{"usec":)" : R"({"usec":)", out);
        write_usec(out, board.first_bad_lines[at].realtime_usec);
        std::fputs(R"(,"reason":)", out);
        // Before "::" the language looks only for namespaces and types, so this is the namespace
        // board, not the parameter of that name.
        write_string(out, board::describe(board.first_bad_lines[at].error));
        std::fputc('}', out);
    }
    std::fputs(R"(],"zones":[)", out);
    for (std::size_t zone = 0; zone < board.zones.size(); ++zone) {
        std::fputs(zone > 0 ? "," : "", out);
        write_figure(out, name_of_series(board, zone).text, board.zones[zone]);
    }
    std::fputs(R"(],"rails":[)", out);
    for (std::size_t rail = 0; rail < board.rails.size(); ++rail) {
        std::fputs(rail > 0 ? "," : "", out);
        // Series are numbered zones first, so rail 0 is series thermal_zone_count.
        write_figure(out, name_of_series(board, board::thermal_zone_count + rail).text, board.rails[rail]);
    }
    std::fputs("]}\n", out);
}

}  // namespace

void write_json(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec)
{
    for (const board_summary* board : worst_first(summary, end_usec)) {
        write_board(out, summary, *board, end_usec);
    }
}

}  // namespace fleet
