/*
 * Checks how command-line arguments become the watchdog timeout and the kick interval. One table
 * runs whole argument lists through the settings, and a second runs single texts through the
 * number conversion. The results fit together: an argument that is present but not numeric gives
 * 0, while one that is absent gives the default.
 */
#include "supervisor_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

struct settings_case {
    std::vector<const char*> arguments;  // after the program name
    int timeout;
    int interval;
};

class settings_from_arguments : public ::testing::TestWithParam<settings_case> {};

TEST_P(settings_from_arguments, takes_timeout_then_interval_by_position)
{
    const settings_case& c = GetParam();
    // The program name takes position 0, so the timeout is read from position 1 and the interval
    // from 2.
    std::vector<const char*> argv{"velnor_ini"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const supervisor::supervisor_settings settings =
        supervisor::settings_from_arguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(settings.watchdog_timeout, c.timeout);
    EXPECT_EQ(settings.kick_interval, c.interval);
}

// The defaults are 60 and 10. They apply only to missing arguments, so "abc" and "" give a timeout
// of 0. A third argument is ignored, and zero and negative values pass through unchanged.
INSTANTIATE_TEST_SUITE_P(cases, settings_from_arguments,
                         ::testing::Values(settings_case{{}, 60, 10}, settings_case{{"30"}, 30, 10},
                                           settings_case{{"120", "5"}, 120, 5},
                                           settings_case{{"120", "5", "7"}, 120, 5}, settings_case{{"30s"}, 30, 10},
                                           settings_case{{"abc"}, 0, 10}, settings_case{{""}, 0, 10},
                                           settings_case{{"60", "0"}, 60, 0}, settings_case{{"60", "x"}, 60, 0},
                                           settings_case{{"-5", "-1"}, -5, -1}));

struct value_case {
    const char* text;
    int expected;
};

class argument_value : public ::testing::TestWithParam<value_case> {};

TEST_P(argument_value, converts_leading_decimal_text_and_saturates)
{
    EXPECT_EQ(supervisor::argument_value(GetParam().text), GetParam().expected);
}

// Conversion skips leading blanks, takes one sign and stops at the first non-digit, so "-13x" is
// -13, while "- 5" is 0 because no digit follows the sign. Values outside int stick at the nearer
// limit: 2147483648 gives INT_MAX.
INSTANTIATE_TEST_SUITE_P(cases, argument_value,
                         ::testing::Values(value_case{"42", 42}, value_case{"  42", 42}, value_case{"\t+7", 7},
                                           value_case{"-13x", -13}, value_case{"30s", 30}, value_case{"0x10", 0},
                                           value_case{"abc", 0}, value_case{"", 0}, value_case{"- 5", 0},
                                           value_case{"2147483647", INT_MAX}, value_case{"2147483648", INT_MAX},
                                           value_case{"-2147483648", INT_MIN}, value_case{"-2147483649", INT_MIN},
                                           value_case{"99999999999999999999999999", INT_MAX},
                                           value_case{"-99999999999999999999999999", INT_MIN}));

}  // namespace
