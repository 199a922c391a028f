// Sensor files holding anything at all: the alive line stays complete and well
// formed, and no value is made up.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A case appends a zone number and "/temp" here, while the rail path below ends in a slash and
// takes a bare file name. Both start with a slash so that they can be joined directly to the root
// of the copied fixture.
const std::string zone = "/devices/virtual/thermal/thermal_zone";
const std::string rail = "/bus/i2c/drivers/ina3221x/6-0040/iio:device0/";

// One run with a single file overwritten. The expected text covers all the sensors, so a bad file
// that disturbed a neighbouring field would fail the case too.
struct hostile_case {
    std::string name;
    std::string file;  // below the fixture's root
    std::string contents;
    std::string sensors;  // the expected sensor part of the line
};

// The nominal line with one field replaced.
std::string nominal_with(const std::string& field, const std::string& replacement)
{
    std::string line = nominal_sensors;
    // Only the first occurrence is replaced, and the field must occur in the nominal line:
    // otherwise find gives npos and replace throws std::out_of_range. The temperatures are passed
    // with their comma, so "45.0," becomes "nan," and the separators stay in place.
    line.replace(line.find(field), field.size(), replacement);
    return line;
}

class hostile_sensor : public ::testing::TestWithParam<hostile_case> {};

TEST_P(hostile_sensor, gives_a_complete_line_and_no_invented_value)
{
    SKIP_WITHOUT_SIMULATOR();
    const hostile_case& c = GetParam();
    const scratch_directory scratch;
    const std::string sys = copy_of_nominal_fixture(scratch, "sys");
    // The temporary stream is closed at the end of this statement, so the contents are on file
    // before the board starts. Writing a std::string uses its size, so embedded zero bytes are
    // written as well, and an empty string leaves a file of length zero.
    std::ofstream(sys + c.file, std::ios::binary | std::ios::trunc) << c.contents;
    // Keep-alives 1 and 2 are accepted and the third is refused, which ends the run, hence the two
    // alive lines expected below.
    const board_run run = run_on_board(scratch, {"--fixture", sys, "--refuse-keepalive-from", "3"},
                                       {VELNOR_INI_PATH, "30", "0"}, {{{"HOSTNAME", "node1"}}, {}, scratch.path()});
    const std::string& arming = arming_report;
    const std::string& out = run.process.standard_output;
    // With position 0, rfind only tests whether the output starts with the arming report. It has
    // to hold before the substr below cuts the report off.
    ASSERT_EQ(out.rfind(arming, 0), 0U) << out;
    const std::vector<std::string> alive = split_lines(out.substr(arming.size()), "\r\n");
    ASSERT_EQ(alive.size(), 2U);
    for (const std::string& line : alive) {
        EXPECT_TRUE(alive_stamp(line, "node1", c.sensors).has_value()) << line.substr(0, 300);
    }
}

const std::string long_digits(10000, '7');
// The expected label is 56 X: with the seven characters of "PWRMON_", 63 characters of the name
// are used and the rest is dropped.
const std::string long_rail_name = "PWRMON_" + std::string(100000, 'X');

INSTANTIATE_TEST_SUITE_P(
    cases, hostile_sensor,
    ::testing::Values(
        hostile_case{"empty", zone + "0/temp", "", nominal_with("45.0,", "nan,")},
        hostile_case{"binary", zone + "1/temp", std::string("\0\x01\xff\xfe\x80", 5), nominal_with("44.5,", "nan,")},
        hostile_case{"white_space_only", zone + "2/temp", " \t\n \r\n", nominal_with("43.2,", "nan,")},
        hostile_case{"very_long_digits", zone + "3/temp", long_digits, nominal_with("41.0,", "nan,")},
        hostile_case{"int_max", zone + "0/temp", "2147483647\n", nominal_with("45.0,", "2147483.6,")},
        hostile_case{"int_min", zone + "0/temp", "-2147483648\n", nominal_with("45.0,", "-2147483.6,")},
        hostile_case{"one_past_int_max", zone + "0/temp", "2147483648\n", nominal_with("45.0,", "nan,")},
        hostile_case{"one_past_int_min", zone + "0/temp", "-2147483649\n", nominal_with("45.0,", "nan,")},
        hostile_case{"leading_plus", zone + "5/temp", "+12345\n", nominal_with("46.0,", "12.3,")},
        hostile_case{"digits_then_garbage", zone + "5/temp", "12345abc\xff", nominal_with("46.0,", "12.3,")},
        hostile_case{"power_leading_plus", rail + "in_power0_input", "+1234\n", nominal_sensors},
        hostile_case{"power_int_max", rail + "in_power1_input", "2147483647\n",
                     nominal_with("CPU:0.567W", "CPU:2147483.648W")},
        hostile_case{"power_one_past_int_max", rail + "in_power1_input", "2147483648\n",
                     nominal_with("CPU:0.567W", "CPU:nanW")},
        hostile_case{"power_binary", rail + "in_power2_input", std::string("\0\0\0\0", 4),
                     nominal_with("GPU:0.000W", "GPU:nanW")},
        hostile_case{"rail_name_of_a_hundred_kilobytes", rail + "rail_name_0", long_rail_name,
                     nominal_with("VIN:", std::string(56, 'X') + ":")},
        hostile_case{"rail_name_white_space_only", rail + "rail_name_2", "\n\n  \t", nominal_with("GPU:", ":")}),
    case_name{});

// A file that disappears between cycles gives nan while it is gone, and its
// value again once it is back. A cycle appends its log line before it reads
// the sensors, so the file is changed a second after the log line, halfway
// to the next cycle: not while the cycle that wrote it still reads.
TEST(hostile_sensor, that_vanishes_and_returns_between_cycles)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string temp = "/sys/devices/virtual/thermal/thermal_zone3/temp";
    const std::string script = "lines() { wc -l < watchdog.log 2>/dev/null || echo 0; }; "
                               "\"$0\" 30 2 & "
                               "while [ \"$(lines)\" -lt 1 ]; do sleep 0.02; done; sleep 1; rm " +
                               temp +
                               "; "
                               "while [ \"$(lines)\" -lt 3 ]; do sleep 0.02; done; sleep 1; echo 41049 > " +
                               temp +
                               "; "
                               "wait";
    // Refusing the sixth keep-alive leaves five full cycles, enough for one before the removal,
    // two without the file and two after its return.
    const board_run run =
        run_on_board(scratch, {"--refuse-keepalive-from", "6"}, {"/bin/sh", "-c", script, VELNOR_INI_PATH},
                     {{{"HOSTNAME", "node1"}, {"MYHOME", scratch.path()}}, {}, scratch.path()});
    const std::string& arming = arming_report;
    const std::string& out = run.process.standard_output;
    ASSERT_EQ(out.rfind(arming, 0), 0U) << out;
    const std::vector<std::string> alive = split_lines(out.substr(arming.size()), "\r\n");
    ASSERT_EQ(alive.size(), 5U) << out;
    EXPECT_TRUE(alive_stamp(alive[0], "node1", nominal_sensors).has_value()) << alive[0];
    EXPECT_TRUE(alive_stamp(alive[2], "node1", nominal_with("41.0,", "nan,")).has_value()) << alive[2];
    EXPECT_TRUE(alive_stamp(alive[4], "node1", nominal_sensors).has_value()) << alive[4];
}

}  // namespace
