#include "fleet_picture.h"

#include "fleet_time.h"

#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace fleet {
namespace {

double hours_from(std::uint64_t origin_usec, std::uint64_t usec)
{
    return usec > origin_usec ? static_cast<double>(usec - origin_usec) / usec_per_hour : 0.0;
}

// PLplot's colour map 0: 1 red, 2 yellow, 3 green, 4 aquamarine, 8 brown, 9 grey, 10 light blue, 13 violet.
constexpr PLINT series_colours[series_count] = {1, 3, 4, 8, 10, 13, 1, 3, 4};
constexpr PLINT axis_colour = 15;  // black on the white background set below
constexpr PLINT reset_colour = 1;
constexpr PLINT gap_colour = 9;
// Colours added to the map: each series' band, its own colour seen through,
// and the shade of a silence.
constexpr PLINT first_band_colour = 16;
constexpr PLINT silence_colour = first_band_colour + static_cast<PLINT>(series_count);
constexpr PLINT colours = silence_colour + 1;
constexpr PLFLT band_alpha = 0.25;

// The range of the given series' readings, a little wider than they span.
std::pair<double, double> value_range(const board_picture& board, std::size_t first, std::size_t last)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (std::size_t series = first; series < last; ++series) {
        for (const double value : board.series[series].lows) {
            low = std::min(low, value);
        }
        for (const double value : board.series[series].highs) {
            high = std::max(high, value);
        }
    }
    if (!std::isfinite(low) || !std::isfinite(high)) {
        return {0.0, 1.0};
    }
    const double margin = high > low ? (high - low) * 0.05 : 1.0;
    return {low - margin, high + margin};
}

// The runs of bins with readings, [begin, end): a line and its band break
// where a bin has none.
template <typename Draw> void for_each_run(const series_points& points, double bin_hours, Draw draw)
{
    for (std::size_t begin = 0; begin < points.hours.size();) {
        std::size_t end = begin + 1;
        while (end < points.hours.size() && points.hours[end] - points.hours[end - 1] < 1.5 * bin_hours) {
            ++end;
        }
        draw(begin, end);
        begin = end;
    }
}

// The band from each bin's least reading to its greatest.
void draw_band(const series_points& points, double bin_hours)
{
    for_each_run(points, bin_hours, [&points](std::size_t begin, std::size_t end) {
        if (end - begin == 1) {
            pljoin(points.hours[begin], points.lows[begin], points.hours[begin], points.highs[begin]);
            return;
        }
        std::vector<PLFLT> x;
        std::vector<PLFLT> y;
        for (std::size_t at = begin; at < end; ++at) {
            x.push_back(points.hours[at]);
            y.push_back(points.highs[at]);
        }
        for (std::size_t at = end; at-- > begin;) {
            x.push_back(points.hours[at]);
            y.push_back(points.lows[at]);
        }
        plfill(static_cast<PLINT>(x.size()), x.data(), y.data());
    });
}

void draw_panel(const picture_data& data, const board_picture& board, std::size_t first, std::size_t last,
                const char* title, const char* unit, const char* x_label)
{
    const auto [low, high] = value_range(board, first, last);
    const double span = std::max(data.span_hours, 1e-3);
    pladv(0);
    plvsta();
    plwind(0.0, span, low, high);
    // A silence to the window's end, shaded, where the board sends nothing now.
    if (board.silent_from_hours >= 0) {
        plcol0(silence_colour);
        const PLFLT x[] = {board.silent_from_hours, span, span, board.silent_from_hours};
        const PLFLT y[] = {low, low, high, high};
        plfill(4, x, y);
        // Its word at the window's end, inside the panel however narrow the shade.
        plcol0(axis_colour);
        plptex(0.99 * span, high - 0.08 * (high - low), 1.0, 0.0, 1.0, "silent");
    }
    plcol0(axis_colour);
    plbox("bcnst", 0.0, 0, "bcnstv", 0.0, 0);
    pllab(x_label, unit, title);
    // The gaps as dashed lines at both ends, the resets as solid ones.
    pllsty(2);
    plcol0(gap_colour);
    for (const auto& [from, to] : board.gap_hours) {
        pljoin(from, low, from, high);
        pljoin(to, low, to, high);
    }
    pllsty(1);
    plcol0(reset_colour);
    for (const double reset : board.reset_hours) {
        pljoin(reset, low, reset, high);
    }
    for (std::size_t series = first; series < last; ++series) {
        plcol0(first_band_colour + static_cast<PLINT>(series));
        draw_band(board.series[series], data.bin_hours);
    }
    for (std::size_t series = first; series < last; ++series) {
        const series_points& points = board.series[series];
        plcol0(series_colours[series]);
        for_each_run(points, data.bin_hours, [&points](std::size_t begin, std::size_t end) {
            plline(static_cast<PLINT>(end - begin), points.hours.data() + begin, points.values.data() + begin);
        });
        plmtex("t", 0.5, 0.08 + 0.15 * static_cast<double>(series - first), 0.0, points.name.c_str());
    }
}

// PLplot reports a call it refuses through this handler and goes on: the
// picture is then not whole, and the command must not say it is.
bool refused_call = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the handler takes no context

void note_refused_call(PLCHAR_VECTOR /*message*/)
{
    refused_call = true;
}

// Beyond this many boards, boards share a row, so that a large fleet's page
// grows wider instead of only taller.
constexpr std::size_t rows_at_most = 40;
// A board's row of two panels, in the page's pixels.
constexpr double page_width = 1400;
constexpr double row_height = 280;

}  // namespace

picture_data picture_of(const fleet_summary& summary, std::uint64_t end_usec)
{
    picture_data data{summary.bin_origin_usec, 0.0, static_cast<double>(summary.bin_usec) / usec_per_hour, {}};
    for (const board_summary* board : worst_first(summary, end_usec)) {
        board_picture shown;
        const std::string tag = machine_tag(summary, *board);
        shown.name = tag.empty() ? board->host : board->host + " [" + tag + "]";
        for (std::size_t series = 0; series < series_count; ++series) {
            shown.series[series].name = name_of_series(*board, series).text;
        }
        for (std::size_t at = 0; at < board->bins.size(); ++at) {
            const reading_bin& bin = board->bins[at];
            const double middle =
                (static_cast<double>(at) + 0.5) * static_cast<double>(summary.bin_usec) / usec_per_hour;
            for (std::size_t series = 0; series < series_count; ++series) {
                if (bin.count[series] > 0) {
                    series_points& points = shown.series[series];
                    points.hours.push_back(middle);
                    points.values.push_back(bin.sum[series] / bin.count[series]);
                    points.lows.push_back(bin.minimum[series]);
                    points.highs.push_back(bin.maximum[series]);
                }
            }
        }
        for (const std::uint64_t reset : board->watchdog_resets) {
            shown.reset_hours.push_back(hours_from(data.origin_usec, reset));
        }
        for (const gap& found : board->gaps) {
            shown.gap_hours.emplace_back(hours_from(data.origin_usec, found.from_usec),
                                         hours_from(data.origin_usec, found.to_usec));
        }
        const bool quiet = silent(summary, *board, end_usec);
        shown.silent_from_hours = quiet ? hours_from(data.origin_usec, board->last_usec) : -1.0;
        data.span_hours = std::max(data.span_hours, hours_from(data.origin_usec, quiet ? end_usec : board->last_usec));
        data.boards.push_back(std::move(shown));
    }
    return data;
}

bool draw_picture(const char* path, const picture_data& data)
{
    // PLplot ends the process where it cannot open its file: it is tried here first.
    std::FILE* probe = std::fopen(path, "w");
    if (probe == nullptr) {
        return false;
    }
    std::fclose(probe);
    if (data.boards.empty()) {
        return true;
    }
    char x_label[96];
    const auto origin = static_cast<std::time_t>(data.origin_usec / usec_per_second);
    std::tm utc{};
    gmtime_r(&origin, &utc);
    std::strftime(x_label, sizeof x_label, "hours from %Y-%m-%d %H:%M UTC", &utc);
    // Two panels a board, one board a row where the rows allow it.
    const std::size_t boards_per_row = (data.boards.size() + rows_at_most - 1) / rows_at_most;
    const std::size_t rows = (data.boards.size() + boards_per_row - 1) / boards_per_row;
    refused_call = false;
    plsabort(note_refused_call);
    plsdev("svg");
    plsfnam(path);
    // A white page, black axes.
    plscmap0n(colours);
    plscol0(0, 255, 255, 255);
    plscol0(15, 0, 0, 0);
    for (std::size_t series = 0; series < series_count; ++series) {
        PLINT red = 0;
        PLINT green = 0;
        PLINT blue = 0;
        plgcol0(series_colours[series], &red, &green, &blue);
        plscol0a(first_band_colour + static_cast<PLINT>(series), red, green, blue, band_alpha);
    }
    plscol0a(silence_colour, 128, 128, 128, 0.2);
    plspage(0.0, 0.0, static_cast<PLINT>(page_width * static_cast<double>(boards_per_row)),
            static_cast<PLINT>(row_height * static_cast<double>(rows)), 0, 0);
    const auto columns = static_cast<PLINT>(2 * boards_per_row);
    plssub(columns, static_cast<PLINT>(rows));
    plinit();
    // PLplot sizes text and ticks by the page's size over the square root of
    // its subpages across or down, whichever are more: on a page of many
    // boards the labels would outgrow their panels, and PLplot refuses a
    // panel that its labels leave no room for. Scaled back, they keep the
    // size they have on a page of three boards, however many there are.
    const auto text_size = [](double width, double height, std::size_t subpages) {
        return 0.5 * (width + height) / std::sqrt(static_cast<double>(subpages));
    };
    const double scale =
        text_size(page_width, 3 * row_height, 3) / text_size(page_width * static_cast<double>(boards_per_row),
                                                             row_height * static_cast<double>(rows),
                                                             std::max<std::size_t>(2 * boards_per_row, rows));
    plschr(0.0, scale);
    plsmaj(0.0, scale);
    plsmin(0.0, scale);
    for (const board_picture& board : data.boards) {
        const std::string temperatures = board.name + ": temperatures";
        const std::string rails = board.name + ": power rails";
        draw_panel(data, board, 0, board::thermal_zone_count, temperatures.c_str(), "degrees C", x_label);
        draw_panel(data, board, board::thermal_zone_count, series_count, rails.c_str(), "W", x_label);
    }
    plend();
    return !refused_call;
}

}  // namespace fleet
