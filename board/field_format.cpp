#include "field_format.h"

#include <cmath>

namespace board {
namespace {

// "%0*d": the value in decimal, its digits zero-padded to `width`.
std::size_t write_integer(std::int64_t value, std::size_t width, char* out)
{
    char reversed[24];
    std::size_t count = 0;
    auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (value < 0) {
        out[length++] = '-';
    }
    // The sign counts towards the width, as in printf.
    while (length + count < width) {
        out[length++] = '0';
    }
    while (count > 0) {
        out[length++] = reversed[--count];
    }
    return length;
}

// Writes [-]whole.fraction, the fraction with `decimals` digits, from a
// magnitude counted in units of the last decimal. The sign is written even for
// a zero magnitude, as printf keeps it for a negative value that rounds to zero.
std::size_t write_fixed(bool negative, std::uint64_t units, int decimals, char* out)
{
    std::uint64_t scale = 1;
    for (int digit = 0; digit < decimals; ++digit) {
        scale *= 10;
    }
    std::size_t length = 0;
    if (negative) {
        out[length++] = '-';
    }
    length += write_integer(static_cast<std::int64_t>(units / scale), 1, out + length);
    out[length++] = '.';
    length += write_integer(static_cast<std::int64_t>(units % scale), static_cast<std::size_t>(decimals), out + length);
    out[length] = '\0';
    return length;
}

}  // namespace

std::size_t format_time_stamp(const std::tm& stamp, char* out)
{
    std::size_t length = write_integer(std::int64_t{stamp.tm_year} + 1900, 1, out);
    const std::int64_t parts[] = {std::int64_t{stamp.tm_mon} + 1, stamp.tm_mday, stamp.tm_hour, stamp.tm_min,
                                  stamp.tm_sec};
    const char separators[] = {'-', '-', ' ', ':', ':'};
    for (std::size_t i = 0; i < 5; ++i) {
        out[length++] = separators[i];
        length += write_integer(parts[i], 2, out + length);
    }
    out[length] = '\0';
    return length;
}

std::size_t format_degrees(std::int32_t millidegrees, char* out)
{
    // The printed tenth is the one nearest to the stored double quotient. Only
    // a reading ending in 50 lies on a boundary between two tenths; there the
    // stored quotient is above, below or exactly on it, which the exact
    // residual of quotient * 1000 - reading tells. An exact tie goes to the
    // even tenth. The sign is kept even when the value rounds to zero.
    const bool negative = millidegrees < 0;
    const std::int64_t magnitude = negative ? -std::int64_t{millidegrees} : std::int64_t{millidegrees};
    std::int64_t tenths = magnitude / 100;
    const std::int64_t rest = magnitude % 100;
    if (rest > 50) {
        ++tenths;
    } else if (rest == 50) {
        const auto reading = static_cast<double>(magnitude);
        const double residual = std::fma(reading / 1000.0, 1000.0, -reading);
        if (residual > 0 || (residual == 0 && tenths % 2 != 0)) {
            ++tenths;
        }
    }
    return write_fixed(negative, static_cast<std::uint64_t>(tenths), 1, out);
}

std::size_t format_watts(std::int32_t milliwatts, char* out)
{
    // Single precision holds the reading's nearest float, an integer; its
    // quotient by 1000 has three exact decimals, and the double's error is far
    // too small to move them.
    const auto rounded = static_cast<std::int64_t>(static_cast<float>(milliwatts));
    const bool negative = rounded < 0;
    return write_fixed(negative, static_cast<std::uint64_t>(negative ? -rounded : rounded), 3, out);
}

}  // namespace board
