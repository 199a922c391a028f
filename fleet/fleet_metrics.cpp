/*
 * Writes the gauges family by family, since OpenMetrics wants the samples of a family together
 * under its header: the outer step is the metric, the inner one the board. The list of boards is
 * made once and walked again for each family, which keeps their order the same throughout.
 * Families with one value a board take it from a small function; those for zones and rails come
 * from a table and add labels that tell the series apart. The end marker must stay the last thing
 * written.
 */
#include "fleet_metrics.h"

#include "fleet_time.h"
#include "text_escape.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace fleet {
namespace {

// A metric family, then a sample of it for each board that has one.
struct family {
    const char* name;
    const char* unit;  // OpenMetrics' unit, which ends the name; "" for none
    const char* help;
};

void write_family(std::FILE* out, const family& metric)
{
    std::fprintf(out, "# TYPE %s gauge\n", metric.name);
    // A family with an empty unit gets no UNIT line.
    if (metric.unit[0] != '\0') {
        std::fprintf(out, "# UNIT %s %s\n", metric.name, metric.unit);
    }
    // The help text goes out unescaped, so it must hold no line break, quote or backslash.
    std::fprintf(out, "# HELP %s %s\n", metric.name, metric.help);
}

// A label beside the board's own, where a family has one.
struct label {
    const char* name;
    const char* value;
};

// Writes a line such as velnor_board_gaps{machine_id="...",host="node3"} 2. Label values are
// escaped, but the names of the metric and of the extra labels are written as they stand and must
// be valid already.
void write_sample(std::FILE* out, const char* name, const board_summary& board, double value,
                  std::initializer_list<label> more = {})
{
    std::fputs(name, out);
    std::fputs("{machine_id=\"", out);
    write_label_text(out, board.machine_id);
    std::fputs("\",host=\"", out);
    write_label_text(out, board.host);
    std::fputc('"', out);
    for (const label& extra : more) {
        std::fprintf(out, ",%s=\"", extra.name);
        write_label_text(out, extra.value);
        std::fputc('"', out);
    }
    // Ten significant digits hold a present-day epoch time to the whole second: 1750000000.6 goes
    // out as 1750000001, while a span of 12.5 s keeps its fraction.
    std::fprintf(out, "} %.10g\n", value);
}

// Both sides are converted before the division, so 1500000 microseconds give 1.5 and not 1.
double seconds_of(std::uint64_t usec)
{
    return static_cast<double>(usec) / static_cast<double>(usec_per_second);
}

}  // namespace

void write_metrics(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec)
{
    const std::vector<const board_summary*> boards = worst_first(summary, end_usec);
    // Writes the header, then a sample for each board whose value is not NaN. The header is
    // written even when no board has a value.
    const auto each = [&](const family& metric, auto value_of) {
        write_family(out, metric);
        for (const board_summary* board : boards) {
            const double value = value_of(*board);
            if (!std::isnan(value)) {
                write_sample(out, metric.name, *board, value);
            }
        }
    };
    each({"velnor_board_last_line_timestamp_seconds", "seconds",
          "When the board's last line of the velnor units came, in the window."},
         [](const board_summary& board) { return seconds_of(board.last_usec); });
    each({"velnor_board_last_alive_timestamp_seconds", "seconds",
          "When the board's last alive line came, in the window."},
         [](const board_summary& board) {
             // NaN makes the sample be left out; a 0 would read as an alive line in 1970.
             return board.alive_lines > 0 ? seconds_of(board.last_alive_usec) : std::nan("");
         });
    each({"velnor_board_quiet_seconds", "seconds", "How long the board has sent nothing, at the window's end."},
         [end_usec](const board_summary& board) { return seconds_of(quiet_usec(board, end_usec)); });
    each({"velnor_board_silent", "",
          "1 where the board is silent at the window's end: quiet for more than two "
          "of its intervals."},
         [&summary, end_usec](const board_summary& board) { return silent(summary, board, end_usec) ? 1.0 : 0.0; });
    each({"velnor_board_interval_seconds", "seconds",
          "The interval the board's units send at, by which its gaps "
          "and its silence are told."},
         [&summary](const board_summary& board) { return seconds_of(interval_of(summary, board)); });
    each({"velnor_board_boots", "", "The board's boots in the window."},
         [](const board_summary& board) { return static_cast<double>(board.boots.size()); });
    each({"velnor_board_watchdog_resets", "",
          "The board's watchdog resets in the window, as its next boot said "
          "them."},
         [](const board_summary& board) { return static_cast<double>(board.watchdog_resets.size()); });
    each({"velnor_board_gaps", "",
          "Times in the window when the board sent nothing for more than two of its "
          "intervals."},
         [](const board_summary& board) { return static_cast<double>(board.gaps.size()); });
    each({"velnor_board_bad_lines", "",
          "Lines of the board in the window that began as alive lines but were cut "
          "short or malformed."},
         [](const board_summary& board) { return static_cast<double>(board.bad_line_count); });
    each({"velnor_board_alive_lines", "", "The board's alive lines in the window."},
         [](const board_summary& board) { return static_cast<double>(board.alive_lines); });

    // The flag picks both the range of series and the array the readings are taken from, so it
    // must match the metric's name. The value is a plain function pointer, so the lambdas in the
    // table can capture nothing.
    struct figure_family {
        family metric;
        bool rail;
        double (*value)(const running_figure&);
    };
    const figure_family figures[] = {
        {{"velnor_board_temperature_minimum_celsius", "celsius", "A thermal zone's least reading in the window."},
         false,
         [](const running_figure& figure) { return figure.minimum; }},
        {{"velnor_board_temperature_mean_celsius", "celsius", "A thermal zone's mean reading in the window."},
         false,
         [](const running_figure& figure) { return mean(figure); }},
        {{"velnor_board_temperature_maximum_celsius", "celsius", "A thermal zone's greatest reading in the window."},
         false,
         [](const running_figure& figure) { return figure.maximum; }},
        {{"velnor_board_power_minimum_watts", "watts", "A power rail's least reading in the window."},
         true,
         [](const running_figure& figure) { return figure.minimum; }},
        {{"velnor_board_power_mean_watts", "watts", "A power rail's mean reading in the window."},
         true,
         [](const running_figure& figure) { return mean(figure); }},
        {{"velnor_board_power_maximum_watts", "watts", "A power rail's greatest reading in the window."},
         true,
         [](const running_figure& figure) { return figure.maximum; }},
    };
    for (const figure_family& figure : figures) {
        write_family(out, figure.metric);
        for (const board_summary* board : boards) {
            // Zones are the series from 0 up to thermal_zone_count, and rails those from there up
            // to series_count. Subtracting the first gives the index within the rails; for zones
            // it is 0 and changes nothing.
            const std::size_t first = figure.rail ? board::thermal_zone_count : 0;
            const std::size_t last = figure.rail ? series_count : board::thermal_zone_count;
            for (std::size_t series = first; series < last; ++series) {
                const running_figure& readings = figure.rail ? board->rails[series - first] : board->zones[series];
                // A series without readings gets no sample, which also keeps the value functions
                // away from an empty figure.
                if (readings.count == 0) {
                    continue;
                }
                // A rail by its channel, which no two share, and its label.
                char index[8];
                // The buffer holds up to seven digits. It is filled anew for each series, which is
                // fine because write_sample has written the labels out before it returns.
                std::snprintf(index, sizeof index, "%zu", series - first);
                if (figure.rail) {
                    write_sample(out, figure.metric.name, *board, figure.value(readings),
                                 {{"channel", index}, {"rail", name_of_series(*board, series).text}});
                } else {
                    write_sample(out, figure.metric.name, *board, figure.value(readings), {{"zone", index}});
                }
            }
        }
    }
    // OpenMetrics readers take text without this marker as cut short, so it is written even when
    // there are no boards.
    std::fputs("# EOF\n", out);
}

}  // namespace fleet
