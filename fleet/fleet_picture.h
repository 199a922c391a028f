// The fleet's picture: per board, the six temperatures and the three rails
// over the window, each bin's mean as a line within the band of its least
// and greatest readings, with its watchdog resets, its gaps and its silence
// to the window's end marked, drawn as one SVG page with PLplot (its own svg
// driver: no Cairo, Qt or X at run time).
#pragma once

#include "fleet_summary.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fleet {

struct series_points {
    std::string name;            // "zone 0" to "zone 5", then the rails' labels
    std::vector<double> hours;   // from the picture's origin, at each bin's middle
    std::vector<double> values;  // the bin's mean
    std::vector<double> lows;    // its least reading
    std::vector<double> highs;   // its greatest: a single peak shows at its height
};

struct board_picture {
    std::string name;  // the board's host name, and its machine's where others share the name
    std::array<series_points, series_count> series;
    std::vector<double> reset_hours;
    std::vector<std::pair<double, double>> gap_hours;
    double silent_from_hours;  // where it fell silent, to the window's end; negative where it is not silent
};

struct picture_data {
    std::uint64_t origin_usec;
    double span_hours;                  // to the window's end where a board is silent there, else to the last line
    double bin_hours;                   // each point's width: a line breaks where a bin has no reading
    std::vector<board_picture> boards;  // worst first, as in the table
};

// What the picture is drawn from: the bins that hold readings, the resets and the gaps.
picture_data picture_of(const fleet_summary& summary, std::uint64_t end_usec);

// Draws the page to `path` (SVG); false where the file cannot be written.
bool draw_picture(const char* path, const picture_data& data);

}  // namespace fleet
