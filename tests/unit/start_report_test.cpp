// The supervisor's start lines as others read them back: the timeout it
// reports, the interval it fitted to a driver that cannot set a timeout, and
// the interval of the command line that the journal keeps.

#include "start_report.h"

#include "memory_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each writer's text is pinned exactly and then given to its reader, so a change of wording has to
// be made on both sides.
TEST(start_report, is_read_back_as_it_is_written)
{
    int value = 0;
    const std::string report = captured_output([](std::FILE* out) { supervisor::write_timeout_report(out, 16); });
    EXPECT_EQ(report, "Initial Watchdog timeout value: 16\r\n");
    ASSERT_TRUE(supervisor::reported_timeout(report, &value));
    EXPECT_EQ(value, 16);

    // This line holds two numbers, and the reader must take the kick interval, 10, not the
    // driver's 30.
    const std::string kept = captured_output([](std::FILE* out) { supervisor::write_fitted_interval(out, 30, 10); });
    EXPECT_EQ(kept, "Watchdog timeout cannot be set: kept at the driver's 30 s, kicked every 10 s\r\n");
    ASSERT_TRUE(supervisor::fitted_interval(kept, &value));
    EXPECT_EQ(value, 10);

    // A driver timeout of 0 selects the other sentence, which has one number; the same reader must
    // find the interval in both.
    const std::string untold = captured_output([](std::FILE* out) { supervisor::write_fitted_interval(out, 0, 1); });
    EXPECT_EQ(untold, "Watchdog timeout cannot be set and the driver tells none: kicked every 1 s\r\n");
    ASSERT_TRUE(supervisor::fitted_interval(untold, &value));
    EXPECT_EQ(value, 1);

    // Neither reader accepts the other's line, though both lines hold a number of seconds.
    EXPECT_FALSE(supervisor::reported_timeout(kept, &value));
    EXPECT_FALSE(supervisor::fitted_interval(report, &value));
    // As the journal keeps them, without the line's end.
    ASSERT_TRUE(supervisor::reported_timeout("Initial Watchdog timeout value: 64", &value));
    EXPECT_EQ(value, 64);
}

struct command_line_case {
    const char* command_line;
    bool supervisor;
    int interval;
};

class command_line_interval : public ::testing::TestWithParam<command_line_case> {};

TEST_P(command_line_interval, is_the_supervisors_second_argument_as_it_reads_it)
{
    // No row expects -1, so an answer of true that leaves the interval unwritten fails below.
    int interval = -1;
    EXPECT_EQ(supervisor::command_line_interval(GetParam().command_line, &interval), GetParam().supervisor);
    if (GetParam().supervisor) {
        // For a command line that is not the supervisor's only the refusal is checked; the 0 in
        // those rows is a filler.
        EXPECT_EQ(interval, GetParam().interval);
    }
}

// A missing second argument gives 10, "5s" gives 5 from its leading digits and "abc" gives 0. The
// program must itself be velnor_ini, after a path or an "@": the row that names it as a later
// argument is refused.
INSTANTIATE_TEST_SUITE_P(
    cases, command_line_interval,
    ::testing::Values(command_line_case{"/usr/sbin/velnor_ini 60 10", true, 10},
                      command_line_case{"@velnor_ini 30 5", true, 5},
                      command_line_case{"velnor_ini  60   20", true, 20}, command_line_case{"velnor_ini 30", true, 10},
                      command_line_case{"velnor_ini", true, 10}, command_line_case{"velnor_ini 30 5s", true, 5},
                      command_line_case{"velnor_ini 30 abc", true, 0},
                      command_line_case{"/usr/libexec/velnor/velnor-service arm 30 5 "
                                        "/usr/sbin/velnor_ini",
                                        false, 0},
                      command_line_case{"velnor 30 5", false, 0}, command_line_case{"", false, 0}));

}  // namespace
