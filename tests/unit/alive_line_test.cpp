/*
 * Checks, byte for byte, the status line that a board writes: a header with host and time,
 * temperatures, rail powers and a CR LF. captured_output hands a callback a FILE and returns what
 * was written, so the expectations are exact strings. Two tests compose the whole line from the
 * separate writers, in the order the line needs; parameterised tables then probe single fields
 * with extreme, tied and unreadable values. The last test changes the process-wide TZ variable to
 * check local_timestamp, and puts it back afterwards.
 */
#include "alive_line.h"

#include "alive_line_fixtures.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using board::rail_name_field;
using board::sensor_reading;

sensor_reading reading(std::int32_t value)
{
    return {true, value};
}

// The flag, not the number, makes a field print nan; the 0 kept here must not show up as 0.0 or
// 0.000W.
constexpr sensor_reading unreadable{false, 0};

// The line as the sweep writes it, from given readings.
std::string alive_line(const char* header_label)
{
    return captured_output([header_label](std::FILE* out) {
        board::write_alive_header(out, "node1", calendar_stamp(2024, 3, 5, 7, 8, 9), header_label);
        // Among these are an exact tie (43250 gives 43.2), a value that rounds to negative zero
        // (-40 gives -0.0) and one that carries into the units (45950 gives 46.0).
        for (const std::int32_t millidegrees : {45000, 44500, 43250, 41049, -40, 45950}) {
            board::write_temperature_field(out, reading(millidegrees));
        }
        board::write_rail_field(out, rail_named("PWRMON_VIN"), reading(1234));
        board::write_rail_field(out, rail_named("PWRMON_CPU"), reading(567));
        board::write_rail_field(out, rail_named("PWRMON_GPU"), reading(0));
        board::write_line_end(out);
    });
}

TEST(alive_line, matches_the_worked_example_for_the_supervisor)
{
    const std::string line = alive_line("Temperaturas:");
    EXPECT_EQ(line, "alive(node1): 2024-03-05 07:08:09  Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,"
                    "VIN:1.234W CPU:0.567W GPU:0.000W \r\n");
    // Worked count: 35 characters up to the label, 13 for the label, 30 for six temperatures, 33
    // for three rails and 2 for CR LF make 113.
    EXPECT_EQ(line.size(), 113U);
}

TEST(alive_line, matches_the_worked_example_for_the_heartbeat_monitor)
{
    const std::string line = alive_line("Temp:");
    EXPECT_EQ(line, "alive(node1): 2024-03-05 07:08:09  Temp:45.0,44.5,43.2,41.0,-0.0,46.0,"
                    "VIN:1.234W CPU:0.567W GPU:0.000W \r\n");
    EXPECT_EQ(line.size(), 105U);
}

struct header_case {
    const char* host;
    std::tm stamp;
    const char* expected;
};

class alive_header : public ::testing::TestWithParam<header_case> {};

TEST_P(alive_header, is_written_whole_without_a_line_end)
{
    const header_case& c = GetParam();
    EXPECT_EQ(captured_output([&c](std::FILE* out) { board::write_alive_header(out, c.host, c.stamp, "Temp:"); }),
              c.expected);
}

// The host is plain data: %s%n must come out unchanged rather than act as a format. Years are
// neither padded nor cut to four digits, as 900, 10000 and -5 show. At INT_MAX the month prints as
// 2147483648, so adding 1 to it needs a wider type as well.
INSTANTIATE_TEST_SUITE_P(
    cases, alive_header,
    ::testing::Values(header_case{"node7", calendar_stamp(2024, 12, 31, 23, 59, 59),
                                  "alive(node7): 2024-12-31 23:59:59  Temp:"},
                      header_case{"n", calendar_stamp(2025, 1, 2, 3, 4, 5), "alive(n): 2025-01-02 03:04:05  Temp:"},
                      header_case{"board with spaces", calendar_stamp(1999, 10, 10, 0, 0, 0),
                                  "alive(board with spaces): 1999-10-10 00:00:00  Temp:"},
                      header_case{"", calendar_stamp(10000, 6, 7, 8, 9, 10), "alive(): 10000-06-07 08:09:10  Temp:"},
                      header_case{"%s%n", calendar_stamp(900, 1, 1, 0, 0, 0), "alive(%s%n): 900-01-01 00:00:00  Temp:"},
                      header_case{"n", calendar_stamp(-5, 1, 1, 0, 0, 0), "alive(n): -5-01-01 00:00:00  Temp:"},
                      // the year is widened, never an overflow of tm_year + 1900
                      header_case{"n", same_fields(INT_MAX),
                                  "alive(n): 2147485547-2147483648-2147483647 "
                                  "2147483647:2147483647:2147483647  Temp:"},
                      header_case{"n", same_fields(INT_MIN),
                                  "alive(n): -2147481748--2147483647--2147483648 "
                                  "-2147483648:-2147483648:-2147483648  Temp:"}));

struct temperature_case {
    std::optional<std::int32_t> millidegrees;
    const char* expected;
};

class temperature_field : public ::testing::TestWithParam<temperature_case> {};

TEST_P(temperature_field, shows_degrees_with_one_correctly_rounded_decimal)
{
    const temperature_case& c = GetParam();
    const sensor_reading value = c.millidegrees ? reading(*c.millidegrees) : unreadable;
    EXPECT_EQ(captured_output([value](std::FILE* out) { board::write_temperature_field(out, value); }), c.expected);
}

// 1.05 is stored slightly above the tie and 1.15 slightly below, so both print 1.1, while 45.75 is
// exact and goes to the even 45.8. The sign survives rounding to zero, as -40 shows.
INSTANTIATE_TEST_SUITE_P(cases, temperature_field,
                         ::testing::Values(temperature_case{45000, "45.0,"}, temperature_case{44500, "44.5,"},
                                           // exact ties go to the even tenth
                                           temperature_case{43250, "43.2,"}, temperature_case{45750, "45.8,"},
                                           // not representable: the stored quotient decides
                                           temperature_case{1050, "1.1,"}, temperature_case{1150, "1.1,"},
                                           temperature_case{45950, "46.0,"}, temperature_case{0, "0.0,"},
                                           temperature_case{-5500, "-5.5,"}, temperature_case{-12345, "-12.3,"},
                                           temperature_case{-40, "-0.0,"}, temperature_case{-50, "-0.1,"},
                                           temperature_case{INT32_MAX, "2147483.6,"},
                                           temperature_case{INT32_MIN, "-2147483.6,"},
                                           temperature_case{std::nullopt, "nan,"}));

struct rail_case {
    const char* rail_name;
    std::optional<std::int32_t> milliwatts;
    const char* expected;
};

class rail_field : public ::testing::TestWithParam<rail_case> {};

TEST_P(rail_field, shows_the_label_and_watts_with_three_decimals)
{
    const rail_case& c = GetParam();
    const sensor_reading value = c.milliwatts ? reading(*c.milliwatts) : unreadable;
    const rail_name_field name = rail_named(c.rail_name);
    EXPECT_EQ(captured_output([&name, value](std::FILE* out) { board::write_rail_field(out, name, value); }),
              c.expected);
}

// 16777217 lies midway between the floats 16777216 and 16777218 and goes to the first; 16777219
// goes up to 16777220. INT32_MAX becomes 2147483648, hence the .648 at both ends of the range.
INSTANTIATE_TEST_SUITE_P(power, rail_field,
                         ::testing::Values(rail_case{"PWRMON_CPU", 5, "CPU:0.005W "},
                                           rail_case{"PWRMON_CPU", 0, "CPU:0.000W "},
                                           rail_case{"PWRMON_CPU", -250, "CPU:-0.250W "},
                                           rail_case{"PWRMON_CPU", 999999, "CPU:999.999W "},
                                           rail_case{"PWRMON_CPU", 16777216, "CPU:16777.216W "},
                                           // above 2^24 the reading is first rounded to single precision, ties to even
                                           rail_case{"PWRMON_CPU", 16777217, "CPU:16777.216W "},
                                           rail_case{"PWRMON_CPU", 16777219, "CPU:16777.220W "},
                                           rail_case{"PWRMON_CPU", INT32_MAX, "CPU:2147483.648W "},
                                           rail_case{"PWRMON_CPU", INT32_MIN, "CPU:-2147483.648W "},
                                           rail_case{"PWRMON_CPU", std::nullopt, "CPU:nanW "}));

// A second set for the same fixture needs a prefix of its own in GoogleTest. The label is what
// follows PWRMON_; a name without that prefix gives an empty label, yet the colon and the value
// are still written.
INSTANTIATE_TEST_SUITE_P(labels, rail_field,
                         ::testing::Values(rail_case{"PWRMON_VIN", 1, "VIN:0.001W "},
                                           rail_case{"PWRMON_X", 1, "X:0.001W "}, rail_case{"PWRMON_", 1, ":0.001W "},
                                           rail_case{"VDD_IN", 1, ":0.001W "}, rail_case{"", 1, ":0.001W "},
                                           rail_case{"", std::nullopt, ":nanW "}));

TEST(alive_line, ends_with_cr_lf)
{
    EXPECT_EQ(captured_output([](std::FILE* out) { board::write_line_end(out); }), "\r\n");
}

TEST(local_timestamp, is_the_current_time_in_the_local_zone)
{
    // A fixed zone far from UTC shows that the conversion is to local time.
    const char* saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the string that getenv returned.
    const std::string saved_zone = saved != nullptr ? saved : "";
    // POSIX counts the offset westward, so UTC-5 is five hours ahead of UTC.
    setenv("TZ", "UTC-5", 1);
    tzset();

    // Two clock readings bracket the call, so a second that ticks over meanwhile does not fail the
    // test.
    const std::time_t before = std::time(nullptr);
    const std::tm taken = board::local_timestamp();
    const std::time_t after = std::time(nullptr);

    std::tm as_utc = taken;
    constexpr std::time_t five_hours = 18000;
    // timegm reads the local fields as if they were UTC: 12:00 UTC is held as 17:00, and taking
    // off 18000 s gives the true time again.
    const std::time_t back = timegm(&as_utc) - five_hours;
    EXPECT_GE(back, before);
    EXPECT_LE(back, after);

    // An unset TZ and an empty one are different settings, so an unset one is removed again. A
    // failed EXPECT above does not end the test, so the zone is restored even then.
    if (saved != nullptr) {
        setenv("TZ", saved_zone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
