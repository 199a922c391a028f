// The line's own number formatting against the C library's "%.1f" and "%.3f",
// which define what the fields must hold.

#include "field_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

std::string printf_degrees(std::int32_t millidegrees)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(millidegrees) / 1000.0);
    return text;
}

std::string printf_watts(std::int32_t milliwatts)
{
    char text[64];
    // The reading passes through float before the division, so large values lose their low digits
    // first: 16777217 becomes 16777216 and the text is "16777.216". A formatter that kept the
    // exact integer would differ here.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(static_cast<float>(milliwatts)) / 1000.0);
    return text;
}

std::string degrees(std::int32_t millidegrees)
{
    char text[board::field_number_capacity];
    const std::size_t length = board::format_degrees(millidegrees, text);
    // The returned length must match the terminated text, so it leaves the terminator out of the
    // count. EXPECT is used because ASSERT does not compile in a function that returns a value.
    EXPECT_EQ(length, std::char_traits<char>::length(text));
    return text;
}

std::string watts(std::int32_t milliwatts)
{
    char text[board::field_number_capacity];
    const std::size_t length = board::format_watts(milliwatts, text);
    EXPECT_EQ(length, std::char_traits<char>::length(text));
    return text;
}

// Stops at the first difference, so that a fault shows one case, not thousands.
void expect_same_as_printf(std::int32_t value)
{
    ASSERT_EQ(degrees(value), printf_degrees(value)) << "millidegrees " << value;
    ASSERT_EQ(watts(value), printf_watts(value)) << "milliwatts " << value;
}

TEST(field_format, matches_printf_for_every_reading_near_zero)
{
    // Runs from -300.000 to 300.000 and so includes negative readings that round to zero: -40 is
    // -0.04, for which printf keeps the sign and gives "-0.0".
    for (std::int32_t value = -300000; value <= 300000; ++value) {
        expect_same_as_printf(value);
    }
}

TEST(field_format, matches_printf_at_the_limits_and_float_boundaries)
{
    constexpr std::int32_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t high = std::numeric_limits<std::int32_t>::max();
    // The centres next to the limits are moved inward by 1000 so that centre + offset stays within
    // int32_t. Float holds every integer up to 1 << 24; above that the spacing is 2, and from 1 <<
    // 25 it is 4.
    for (const std::int32_t centre : {low + 1000, high - 1000, 1 << 24, -(1 << 24), 1 << 25, 1 << 30, -(1 << 30)}) {
        for (std::int32_t offset = -1000; offset <= 1000; ++offset) {
            expect_same_as_printf(centre + offset);
        }
    }
    expect_same_as_printf(low);
    // Rounded to float this is 2147483648, so the expected watts text is "2147483.648", a count
    // one above what int32_t can hold.
    expect_same_as_printf(high);
}

TEST(field_format, matches_printf_for_random_readings)
{
    // A fixed seed repeats the same readings on each run with a given standard library.
    std::mt19937 generator(20261222);
    // The default range is 0 to the largest int32_t, so these draws are never negative.
    std::uniform_int_distribution<std::int32_t> any;
    for (int i = 0; i < 2000000; ++i) {
        expect_same_as_printf(any(generator));
    }
}

// Every reading ending in 50 lies on a boundary between two tenths: the stored
// quotient decides, and an exact one goes to the even tenth.
TEST(field_format, decides_every_boundary_as_printf_does)
{
    std::mt19937 generator(50);
    // The widest bounds that cannot overflow below: 21474835 * 100 + 50 is 2147483550, while
    // 21474836 would give 2147483650, above the int32_t maximum.
    std::uniform_int_distribution<std::int32_t> hundreds(-21474835, 21474835);
    for (int i = 0; i < 1000000; ++i) {
        // 250 is exactly 0.25 and gives "0.2"; 350 is stored slightly below 0.35 and gives "0.3".
        expect_same_as_printf(hundreds(generator) * 100 + 50);
        expect_same_as_printf(hundreds(generator) * 100 - 50);
    }
}

}  // namespace

namespace {

// Adds the tm offsets and pads without checking ranges, so a tm_mon of 150 prints as 151 and a
// tm_sec of -5 as "-5".
std::string printf_time_stamp(const std::tm& t)
{
    char text[128];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string time_stamp(const std::tm& t)
{
    char text[board::time_stamp_capacity];
    const std::size_t length = board::format_time_stamp(t, text);
    EXPECT_EQ(length, std::char_traits<char>::length(text));
    return text;
}

TEST(field_format, writes_time_stamps_as_printf_does)
{
    std::mt19937 generator(1900);
    std::uniform_int_distribution<int> small(-150, 150);
    // With 1900 added the years run from -1100 to 10900, so signs and five-digit years occur.
    std::uniform_int_distribution<int> year(-3000, 9000);
    for (int i = 0; i < 200000; ++i) {
        std::tm t{};
        t.tm_year = year(generator);
        t.tm_mon = small(generator);
        t.tm_mday = small(generator);
        t.tm_hour = small(generator);
        t.tm_min = small(generator);
        t.tm_sec = small(generator);
        ASSERT_EQ(time_stamp(t), printf_time_stamp(t));
    }
    std::tm extreme{};
    for (const int value : {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        extreme.tm_year = value;
        extreme.tm_mon = value;
        extreme.tm_mday = value;
        extreme.tm_hour = value;
        extreme.tm_min = value;
        extreme.tm_sec = value;
        // printf's int arithmetic would overflow at year + 1900; the stamp widens instead.
        std::string expected =
            std::to_string(std::int64_t{value} + 1900) + "-" + std::to_string(std::int64_t{value} + 1);
        // Day, hour, minute and second take no offset. Padding to two digits changes nothing at
        // these lengths, so to_string gives the same text.
        for (const char separator : {'-', ' ', ':', ':'}) {
            expected += separator + std::to_string(value);
        }
        EXPECT_EQ(time_stamp(extreme), expected);
    }
}

}  // namespace
