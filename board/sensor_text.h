// Turning the text of a sensor file into a reading. The scanners follow the
// C library's "%d" and "%s" conversions, but take their input in chunks so
// that a sysfs attribute is read with a single read(2) and never past what
// the conversion needs, and they report a number that does not fit a signed
// 32-bit integer instead of leaving it undefined.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board {

// A sensor value, or none when its file held no usable number.
struct sensor_reading {
    bool valid;
    std::int32_t value;
};

// "%d": leading white space, an optional sign, then decimal digits up to the
// first other byte.
struct integer_scan {
    enum class stage : std::uint8_t { leading_space, after_sign, digits, finished };
    stage at = stage::leading_space;
    bool negative = false;
    bool out_of_range = false;
    bool any_digit = false;
    std::int64_t magnitude = 0;
};

// Feeds the next bytes of the file. Returns true once the conversion has
// ended and further bytes cannot change its result.
bool scan_integer_chunk(integer_scan& scan, const char* bytes, std::size_t count);

// The reading that the bytes fed so far give.
sensor_reading integer_scan_result(const integer_scan& scan);

// Longest rail name kept; a longer word is cut to this many bytes.
inline constexpr std::size_t rail_name_capacity = 63;

struct rail_name_field {
    char text[rail_name_capacity + 1];
};

// "%s": leading white space, then the bytes up to the next white space, bounded
// by the field. `field` is always terminated.
struct word_scan {
    rail_name_field* field = nullptr;
    std::size_t length = 0;
    bool finished = false;
};

word_scan begin_word_scan(rail_name_field* field);

// Feeds the next bytes. Returns true once the word has ended or filled the field.
bool scan_word_chunk(word_scan& scan, const char* bytes, std::size_t count);

// Scans whole texts, for callers that already hold the bytes.
sensor_reading parse_integer_text(const char* bytes, std::size_t count);
void parse_word_text(const char* bytes, std::size_t count, rail_name_field* field);

}  // namespace board
