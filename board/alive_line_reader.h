// Reading an alive line back, as a fleet's collector receives it: the same
// fixed parts that alive_line.h writes, and the numbers as printf wrote them.
// The record points into the line it was read from; nothing is copied.
#pragma once

#include "alive_line.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace board {

// Which program wrote the line, by its header label.
enum class alive_sender : std::uint8_t { supervisor, monitor };

struct alive_rail {
    std::string_view label;
    double watts;  // NaN where the line says "nan"
};

struct alive_record {
    std::string_view host;
    alive_sender sender;
    // The time stamp's fields as written: the local time of the board.
    long long year;
    long long month;
    int day;
    int hour;
    int minute;
    int second;
    std::array<double, thermal_zone_count> degrees;  // NaN where the line says "nan"
    std::array<alive_rail, power_channel_count> rails;
};

// Where a line stopped being an alive line; none for one read whole.
enum class alive_read_error : std::uint8_t {
    none,
    not_alive,       // it does not begin with "alive("
    time_stamp,      // no "): " followed by a time stamp and the label's gap
    header_label,    // neither program's header label
    temperature,     // fewer than six temperatures, or one that is not a number
    rail,            // fewer than three rail fields, or one that is not "label:wattsW "
    trailing_bytes,  // more after the last rail field than the line's end
};

struct alive_read {
    alive_read_error error = alive_read_error::none;
    alive_record record;  // whole only where error is none
};

// Reads one line, with or without its CR LF, and with or without the space
// before it: journald strips the white space that ends a line, a file's
// reader may drop the line feed alone.
alive_read read_alive_line(std::string_view line);

// What the error says, for a reader's report: "a truncated or malformed ...".
const char* describe(alive_read_error error);

}  // namespace board
