// The numbers of the alive line and the heartbeat log as text, byte for byte
// what the C library's "%.1f", "%.3f" and "%d-%02d-%02d %02d:%02d:%02d" print
// for them, without its general formatting, which is most of the cost of a cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace board {

// Room for the longest result, "-2147483.648", and a terminator.
inline constexpr std::size_t field_number_capacity = 16;

// "%.1f" of millidegrees / 1000.0 (the quotient in double precision).
// Writes a terminated text into `out` and returns its length.
std::size_t format_degrees(std::int32_t millidegrees, char* out);

// "%.3f" of the milliwatts taken to single precision, then / 1000.0 in double.
std::size_t format_watts(std::int32_t milliwatts, char* out);

// Room for the longest time stamp that any tm can give, and a terminator.
inline constexpr std::size_t time_stamp_capacity = 80;

// "%d-%02d-%02d %02d:%02d:%02d" of the year, month (1-12), day, hour, minute
// and second of `stamp`.
std::size_t format_time_stamp(const std::tm& stamp, char* out);

}  // namespace board
