/*
 * Checks the parsers that turn sensor text into an integer or a word. Each case is parsed twice,
 * once as a whole and once through a scan object fed one byte at a time, and both must agree with
 * the same expected value. A scan call returns true once the result is settled, after which the
 * caller stops feeding it; text that simply ends is judged from the state reached so far.
 */
#include "sensor_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using board::integer_scan;
using board::rail_name_field;
using board::sensor_reading;

struct integer_case {
    // A std::string carries its length, so a case can contain a null byte.
    std::string text;
    std::optional<std::int32_t> expected;  // none: the reading is unusable
};

// Lets a failing case print its text in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const integer_case& c)
{
    return out << '"' << c.text << '"';
}

class integer_text : public ::testing::TestWithParam<integer_case> {};

void expect_reading(sensor_reading reading, std::optional<std::int32_t> expected)
{
    EXPECT_EQ(reading.valid, expected.has_value());
    // The value is compared only when a number was both expected and found.
    if (expected && reading.valid) {
        EXPECT_EQ(reading.value, *expected);
    }
}

TEST_P(integer_text, reads_as_the_decimal_conversion_does)
{
    const integer_case& c = GetParam();
    expect_reading(board::parse_integer_text(c.text.data(), c.text.size()), c.expected);
}

// A sysfs read may return a value in pieces; the result must not depend on where
// the pieces split.
TEST_P(integer_text, gives_the_same_reading_fed_one_byte_at_a_time)
{
    const integer_case& c = GetParam();
    integer_scan scan;
    for (const char byte : c.text) {
        if (board::scan_integer_chunk(scan, &byte, 1)) {
            break;
        }
    }
    // The loop may have ended without the scan reporting the end, as with "45000", so the result
    // must also be available then.
    expect_reading(board::integer_scan_result(scan), c.expected);
}

// INT32_MIN is accepted though its digits alone exceed INT32_MAX. Overflow makes the reading
// unusable and does not saturate, yet leading zeros do not count towards it. "0x10" stops at the x
// and gives 0. The null byte and the 5 are separate literals because "\05" would be one octal
// escape.
INSTANTIATE_TEST_SUITE_P(
    cases, integer_text,
    ::testing::Values(integer_case{"45000\n", 45000}, integer_case{"45000", 45000}, integer_case{"0\n", 0},
                      integer_case{"-40\n", -40}, integer_case{"+12\n", 12}, integer_case{" \t\r\n\v\f7x", 7},
                      integer_case{"007", 7}, integer_case{"12 34", 12}, integer_case{"-0", 0},
                      integer_case{"2147483647", INT32_MAX}, integer_case{"-2147483648", INT32_MIN},
                      integer_case{"2147483648", std::nullopt}, integer_case{"-2147483649", std::nullopt},
                      integer_case{"99999999999999999999999999999999", std::nullopt},
                      integer_case{"00000000000000000000000000000042", 42}, integer_case{"", std::nullopt},
                      integer_case{" \n", std::nullopt}, integer_case{"abc", std::nullopt},
                      integer_case{"-", std::nullopt}, integer_case{"+-5", std::nullopt},
                      integer_case{"- 5", std::nullopt}, integer_case{"0x10", 0},
                      integer_case{std::string("\0"
                                               "5",
                                               2),
                                   std::nullopt}));

TEST(integer_scan, finishes_at_the_first_byte_after_the_number)
{
    integer_scan scan;
    EXPECT_FALSE(board::scan_integer_chunk(scan, "  12", 4)) << "more digits may follow";
    // The 3 continues the 12 from the previous chunk, giving 123; the line feed ends the number
    // and the 99 is ignored.
    EXPECT_TRUE(board::scan_integer_chunk(scan, "3\n99", 4));
    expect_reading(board::integer_scan_result(scan), 123);
}

struct word_case {
    std::string text;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const word_case& c)
{
    return out << '"' << c.text << '"';
}

class word_text : public ::testing::TestWithParam<word_case> {};

TEST_P(word_text, reads_the_first_word_cut_to_the_field)
{
    const word_case& c = GetParam();
    rail_name_field whole{};
    board::parse_word_text(c.text.data(), c.text.size(), &whole);
    EXPECT_EQ(std::string(whole.text), c.expected);

    // A second, separate field keeps the whole-text result from hiding a fault in the piecewise
    // one.
    rail_name_field piecewise{};
    board::word_scan scan = board::begin_word_scan(&piecewise);
    for (const char byte : c.text) {
        if (board::scan_word_chunk(scan, &byte, 1)) {
            break;
        }
    }
    EXPECT_EQ(std::string(piecewise.text), c.expected);
}

// With 200 characters this is cut to the first rail_name_capacity of them, which is what the
// substr in its case expects.
const std::string long_word(200, 'R');

INSTANTIATE_TEST_SUITE_P(cases, word_text,
                         ::testing::Values(word_case{"PWRMON_VIN\n", "PWRMON_VIN"},
                                           word_case{"PWRMON_VIN", "PWRMON_VIN"},
                                           word_case{"  \n PWRMON_CPU extra\n", "PWRMON_CPU"}, word_case{"", ""},
                                           word_case{" \t\n", ""},
                                           word_case{long_word, long_word.substr(0, board::rail_name_capacity)}));

TEST(word_scan, leaves_an_empty_text_before_any_byte)
{
    rail_name_field field{};
    field.text[0] = 'x';
    // Only the start of the scan is under test: it must clear the old text itself, since a file
    // may supply no bytes at all.
    board::begin_word_scan(&field);
    EXPECT_STREQ(field.text, "");
}

}  // namespace
