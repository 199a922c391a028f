/*
 * Checks that an alive line is taken apart into its host, time stamp, temperatures and rails, and
 * that a damaged one is refused with the error of the part that failed. Fixed lines pin the
 * fields, the end of the host and the errors. Lines from the board's own writers are read and
 * printed again for a comparison of bytes, and a final sweep compares numbers with strtod.
 */
#include "alive_line_reader.h"

#include "alive_line_fixtures.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using board::alive_read_error;
using board::read_alive_line;

// Each temperature ends in a comma and each rail in "W" and a space, so the line closes with a
// space, CR and LF. Tests below cut exactly two or three bytes off this end; a change to the
// ending must change those counts too.
const std::string worked_example = "alive(node1): 2024-03-05 07:08:09  Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,"
                                   "VIN:1.234W CPU:0.567W GPU:0.000W \r\n";

TEST(alive_line_reader, reads_the_worked_example_whole)
{
    const board::alive_read read = read_alive_line(worked_example);
    ASSERT_EQ(read.error, alive_read_error::none);
    const board::alive_record& r = read.record;
    EXPECT_EQ(r.host, "node1");
    EXPECT_EQ(r.sender, board::alive_sender::supervisor);
    EXPECT_EQ(r.year, 2024);
    EXPECT_EQ(r.month, 3);
    EXPECT_EQ(r.day, 5);
    EXPECT_EQ(r.hour, 7);
    EXPECT_EQ(r.minute, 8);
    EXPECT_EQ(r.second, 9);
    const double degrees[] = {45.0, 44.5, 43.2, 41.0, -0.0, 46.0};
    for (std::size_t zone = 0; zone < board::thermal_zone_count; ++zone) {
        EXPECT_DOUBLE_EQ(r.degrees[zone], degrees[zone]) << zone;
    }
    // -0.0 compares equal to 0.0, so the loop above would pass with the sign lost; the sign bit
    // tells them apart.
    EXPECT_TRUE(std::signbit(r.degrees[4]));
    EXPECT_EQ(r.rails[0].label, "VIN");
    EXPECT_DOUBLE_EQ(r.rails[0].watts, 1.234);
    EXPECT_EQ(r.rails[1].label, "CPU");
    EXPECT_DOUBLE_EQ(r.rails[1].watts, 0.567);
    EXPECT_EQ(r.rails[2].label, "GPU");
    EXPECT_DOUBLE_EQ(r.rails[2].watts, 0.0);
}

TEST(alive_line_reader, tells_the_monitor_by_its_label)
{
    const board::alive_read read = read_alive_line("alive(node1): 2024-03-05 07:08:09  Temp:45.0,44.5,43.2,41.0,-0.0,"
                                                   "46.0,VIN:1.234W CPU:0.567W GPU:0.000W \r\n");
    ASSERT_EQ(read.error, alive_read_error::none);
    EXPECT_EQ(read.record.sender, board::alive_sender::monitor);
}

// journald strips the white space that ends a line: the CR LF and the space
// before it; other readers drop the LF alone, or keep it all.
TEST(alive_line_reader, takes_the_line_with_or_without_its_end)
{
    // Without CR and LF, bare still ends in "0.000W "; journal ends one byte earlier, at the W.
    const std::string bare = worked_example.substr(0, worked_example.size() - 2);
    const std::string journal = bare.substr(0, bare.size() - 1);
    for (const std::string& line : {journal, bare, bare + "\r", bare + "\n", bare + "\r\n"}) {
        const board::alive_read read = read_alive_line(line);
        EXPECT_EQ(read.error, alive_read_error::none) << line;
        EXPECT_EQ(read.record.rails[2].label, "GPU") << line;
    }
}

// An unreadable sensor is written "nan" (or "-nan"): kept as NaN, not a reason to drop the line.
TEST(alive_line_reader, keeps_nan_fields)
{
    // One readable zone stands among the nan fields to show that they do not shift its position.
    // The third rail has nothing before its colon, which gives an empty label and not an error.
    const board::alive_read read = read_alive_line(
        "alive(b): 2024-03-05 07:08:09  Temp:nan,-nan,43.2,nan,nan,nan,VIN:nanW CPU:-nanW :0.000W \r\n");
    ASSERT_EQ(read.error, alive_read_error::none);
    EXPECT_TRUE(std::isnan(read.record.degrees[0]));
    EXPECT_TRUE(std::isnan(read.record.degrees[1]));
    EXPECT_DOUBLE_EQ(read.record.degrees[2], 43.2);
    EXPECT_TRUE(std::isnan(read.record.rails[0].watts));
    EXPECT_TRUE(std::isnan(read.record.rails[1].watts));
    EXPECT_EQ(read.record.rails[2].label, "");
}

struct host_case {
    const char* line;
    const char* host;
    const char* first_label;
};

class alive_host : public ::testing::TestWithParam<host_case> {};

TEST_P(alive_host, ends_at_the_first_host_end_that_a_time_stamp_follows)
{
    const host_case& c = GetParam();
    const board::alive_read read = read_alive_line(c.line);
    ASSERT_EQ(read.error, alive_read_error::none) << c.line;
    EXPECT_EQ(read.record.host, c.host);
    EXPECT_EQ(read.record.rails[0].label, c.first_label);
}

// In the second line the first "): " is followed by "y" and not by a time stamp, so the host runs
// on to the next one and is "x): y". The third has an empty host and a five-digit year. In the
// last, "A:B:2.000W" splits at its second colon into the label "A:B" and 2.000 watts.
INSTANTIATE_TEST_SUITE_P(
    cases, alive_host,
    ::testing::Values(host_case{"alive(board with spaces): 1999-10-10 00:00:00  Temp:1.0,1.0,1.0,1.0,1.0,1.0,"
                                "A:1.000W B:1.000W C:1.000W ",
                                "board with spaces", "A"},
                      host_case{"alive(x): y): 2024-01-02 03:04:05  Temp:1.0,1.0,1.0,1.0,1.0,1.0,"
                                "A:1.000W B:1.000W C:1.000W ",
                                "x): y", "A"},
                      host_case{"alive(): 10000-06-07 08:09:10  Temp:1.0,1.0,1.0,1.0,1.0,1.0,"
                                "A:1.000W B:1.000W C:1.000W ",
                                "", "A"},
                      // a rail label may hold a colon: the watts follow the last one
                      host_case{"alive(n): 2024-01-02 03:04:05  Temp:1.0,1.0,1.0,1.0,1.0,1.0,"
                                "A:B:2.000W B:1.000W C:1.000W ",
                                "n", "A:B"}));

struct malformed_case {
    const char* line;
    alive_read_error error;
};

class malformed_line : public ::testing::TestWithParam<malformed_case> {};

TEST_P(malformed_line, says_where_it_stopped_being_one)
{
    const malformed_case& c = GetParam();
    EXPECT_EQ(read_alive_line(c.line).error, c.error) << c.line;
}

// The earliest fault decides the error, even when later parts are missing as well. A single space
// before the label counts against the time stamp, not the label. With five temperatures, the rail
// text "A:1.000W" falls where the sixth belongs, so the error is temperature and not rail. Text
// after three good rails is trailing_bytes.
INSTANTIATE_TEST_SUITE_P(
    cases, malformed_line,
    ::testing::Values(
        malformed_case{"", alive_read_error::not_alive},
        malformed_case{"Initial Watchdog timeout value: 60\r\n", alive_read_error::not_alive},
        // the heartbeat log's line is not the unit's alive line
        malformed_case{"alivei(node1): 2024-03-05 07:08:09 \n", alive_read_error::not_alive},
        malformed_case{"alive(node1) 2024-03-05 07:08:09  Temp:", alive_read_error::time_stamp},
        malformed_case{"alive(node1): 2024-3-05 07:08:09  Temp:", alive_read_error::time_stamp},
        malformed_case{"alive(node1): 2024-03-05 07:08:09 Temp:", alive_read_error::time_stamp},
        malformed_case{"alive(node1): 2024-03-05 07:08:09  Temperature:1.0,", alive_read_error::header_label},
        malformed_case{"alive(n): 2024-03-05 07:08:09  Temp:4x.0,1.0,1.0,1.0,1.0,1.0,A:1.000W B:1.000W C:1.000W ",
                       alive_read_error::temperature},
        malformed_case{"alive(n): 2024-03-05 07:08:09  Temp:,1.0,1.0,1.0,1.0,1.0,A:1.000W B:1.000W C:1.000W ",
                       alive_read_error::temperature},
        malformed_case{"alive(n): 2024-03-05 07:08:09  Temp:1.0,1.0,1.0,1.0,1.0,A:1.000W B:1.000W C:1.000W ",
                       alive_read_error::temperature},
        malformed_case{"alive(n): 2024-03-05 07:08:09  Temp:1.0,1.0,1.0,1.0,1.0,1.0,A:1.000 B:1.000W C:1.000W ",
                       alive_read_error::rail},
        malformed_case{"alive(n): 2024-03-05 07:08:09  Temp:1.0,1.0,1.0,1.0,1.0,1.0,A1.000W B:1.000W C:1.000W ",
                       alive_read_error::rail},
        malformed_case{"alive(n): 2024-03-05 07:08:09  Temp:1.0,1.0,1.0,1.0,1.0,1.0,A:W B:1.000W C:1.000W ",
                       alive_read_error::rail},
        malformed_case{"alive(n): 2024-03-05 07:08:09  Temp:1.0,1.0,1.0,1.0,1.0,1.0,A:1.000W B:1.000W C:1.000",
                       alive_read_error::rail},
        malformed_case{"alive(n): 2024-03-05 07:08:09  Temp:1.0,1.0,1.0,1.0,1.0,1.0,A:1.000W B:1.000W",
                       alive_read_error::rail},
        malformed_case{"alive(n): 2024-03-05 07:08:09  Temp:1.0,1.0,1.0,1.0,1.0,1.0,A:1.000W B:1.000W C:1.000W x",
                       alive_read_error::trailing_bytes}));

// A line cut anywhere short of its last rail field's unit is never read as whole.
TEST(alive_line_reader, refuses_every_truncation_of_a_line)
{
    // Three bytes off the end leave the text ending at the last "W". The loop stops short of that
    // full length, which would read as a whole line; the longest piece tried ends in "GPU:0.000",
    // a complete number without its unit.
    const std::string journal = worked_example.substr(0, worked_example.size() - 3);
    for (std::size_t length = 0; length < journal.size(); ++length) {
        EXPECT_NE(read_alive_line(journal.substr(0, length)).error, alive_read_error::none) << length;
    }
}

// Input for the board's writers, in thousandths of a degree and of a watt. A line reads back only
// with one temperature per thermal zone, and milliwatts is indexed by channel, so it needs
// power_channel_count entries.
struct written_case {
    const char* host;
    std::tm stamp;
    const char* header_label;
    std::vector<board::sensor_reading> millidegrees;
    std::vector<board::sensor_reading> milliwatts;
};

// Prints one decimal, as the line does, so a value read from "43.2" gives "43.2" again although
// 43.2 has no exact double.
std::string degrees_text(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string watts_text(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The line again, from what was read: the same bytes when reading lost nothing.
std::string written_again(const board::alive_record& r)
{
    char stamp[128];
    // Year and month are wider than int because a tm counts them from an offset: a tm_mon of
    // INT_MAX is month 2147483648. The widths in the format are minimums, so such values are
    // printed whole.
    std::snprintf(stamp, sizeof stamp, "%lld-%02lld-%02d %02d:%02d:%02d", r.year, r.month, r.day, r.hour, r.minute,
                  r.second);
    std::string line = "alive(" + std::string(r.host) + "): " + stamp + "  " +
                       (r.sender == board::alive_sender::supervisor ? "Temperaturas:" : "Temp:");
    for (const double degrees : r.degrees) {
        line += degrees_text(degrees) + ",";
    }
    for (const board::alive_rail& rail : r.rails) {
        line += std::string(rail.label) + ":" + watts_text(rail.watts) + "W ";
    }
    return line + "\r\n";
}

class written_line : public ::testing::TestWithParam<written_case> {};

TEST_P(written_line, reads_back_to_the_same_bytes)
{
    const written_case& c = GetParam();
    const std::string line = captured_output([&c](std::FILE* out) {
        board::write_alive_header(out, c.host, c.stamp, c.header_label);
        for (const board::sensor_reading reading : c.millidegrees) {
            board::write_temperature_field(out, reading);
        }
        // Two names share a prefix and the third has none. The labels that the writer makes of
        // them are not spelled out here: comparing whole lines asks only that the reader returns
        // each label as written.
        const char* names[] = {"PWRMON_VIN", "PWRMON_CPU", "SHORT"};
        for (std::size_t channel = 0; channel < board::power_channel_count; ++channel) {
            board::write_rail_field(out, rail_named(names[channel]), c.milliwatts[channel]);
        }
        board::write_line_end(out);
    });
    const board::alive_read read = read_alive_line(line);
    ASSERT_EQ(read.error, alive_read_error::none) << line;
    // Comparing text also covers NaN, which as a number never equals itself, and the sign of -0.0.
    EXPECT_EQ(written_again(read.record), line);
}

constexpr board::sensor_reading unreadable{false, 0};

// -40 thousandths of a degree is -0.04, which one decimal shows as "-0.0"; 1050 and 1150 lie
// midway between two tenths. 16777217 is 2^24 + 1, the first positive whole number a float cannot
// hold. The INT_MAX and INT_MIN stamps give fields far wider than two digits, and with INT_MIN
// minus signs stand right after the dashes of the date.
INSTANTIATE_TEST_SUITE_P(
    cases, written_line,
    ::testing::Values(
        written_case{"node1",
                     calendar_stamp(2024, 3, 5, 7, 8, 9),
                     board::supervisor_header_label,
                     {{true, 45000}, {true, 44500}, {true, 43250}, {true, 41049}, {true, -40}, {true, 45950}},
                     {{true, 1234}, {true, 567}, {true, 0}}},
        written_case{"board with spaces",
                     calendar_stamp(1999, 12, 31, 23, 59, 59),
                     board::monitor_header_label,
                     {unreadable, {true, -5500}, {true, -12345}, unreadable, {true, 0}, {true, -50}},
                     {unreadable, {true, -250}, {true, 999999}}},
        written_case{"n",
                     same_fields(INT_MAX),
                     board::monitor_header_label,
                     {{true, INT32_MAX}, {true, INT32_MIN}, {true, 1}, {true, -1}, {true, 1050}, {true, 1150}},
                     {{true, INT32_MAX}, {true, INT32_MIN}, {true, 16777217}}},
        written_case{"n",
                     same_fields(INT_MIN),
                     board::supervisor_header_label,
                     {unreadable, unreadable, unreadable, unreadable, unreadable, unreadable},
                     {unreadable, unreadable, unreadable}}));

}  // namespace

namespace {

// Every reading as printf writes it ("%.1f", "%.3f", and values printf
// writes no other way) is read back to the very double strtod gives: the
// reader's own fast reading of the fixed-point form must not round apart.
TEST(alive_line_reader, reads_each_number_as_strtod_does)
{
    // The sweep below goes up from -200000 in sevens and never lands on 0, so both zeros are
    // listed here. 1e15 with three decimals has nineteen digits, more than a double is sure to
    // keep.
    std::vector<double> values = {0.0, -0.0, 0.05, 0.0005, 45.05, 1e15, 123456789012.345, -99999.9995};
    for (int step = -200000; step <= 200000; step += 7) {
        // The small second term moves the value slightly off a whole thousandth, so that printing
        // has something to round.
        values.push_back(step / 1000.0 + step * 1e-9);
        values.push_back(step * 0.37);
    }
    for (const double reading : values) {
        // Each text goes into both places, so a temperature is also read with three decimals and a
        // rail with one.
        for (const int decimals : {1, 3}) {
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", decimals, reading);
            char line[256];
            std::snprintf(
                line, sizeof line,
                "alive(n): 2024-03-05 07:08:09  Temp:%s,1.0,1.0,1.0,1.0,1.0,VIN:%sW CPU:1.000W GPU:1.000W \r\n", text,
                text);
            const board::alive_read read = read_alive_line(line);
            ASSERT_EQ(read.error, alive_read_error::none) << line;
            // The reference is the printed text and not the reading, since printing has already
            // rounded: 0.0005 with one decimal is "0.0", and 0.0 is then the right answer.
            const double expected = std::strtod(text, nullptr);
            // Bit for bit: -0.0 is not 0.0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(read.record.degrees[0]), std::bit_cast<std::uint64_t>(expected))
                << text;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(read.record.rails[0].watts), std::bit_cast<std::uint64_t>(expected))
                << text;
        }
    }
}

}  // namespace
