// The supervisor unit's steps around the supervisor itself, on the simulated
// board: after the start, the timeout the driver really set against the
// interval, and the real-time priority; at boot, the report of a board whose
// devices came without a watchdog. None of them may fail the start.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct armed_case {
    std::string name;
    std::vector<std::string> options;
    std::string timeout;
    std::string interval;
    std::string message;
};

class timeout_after_the_arming : public ::testing::TestWithParam<armed_case> {};

// The step runs beside the started supervisor, as ExecStartPost= starts it,
// and reads the supervisor's output, here a file that it writes line by line
// as it writes the journal.
std::string supervised_step(const std::string& before, const std::string& arguments)
{
    return before + ": > out; JOURNAL_STREAM=$(stat -c %d:%i out) " + VELNOR_INI_PATH + " " + arguments +
           " > out 2>&1 & supervisor=$!; VELNOR_SUPERVISOR_OUTPUT=out sh " + CHECK_ARMED_TIMEOUT_SCRIPT + " " +
           arguments + " $supervisor; echo $?; kill $supervisor 2>/dev/null";
}

TEST_P(timeout_after_the_arming, is_checked_against_the_interval)
{
    SKIP_WITHOUT_SIMULATOR();
    const armed_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run =
        run_on_board(scratch, c.options, {"sh", "-c", supervised_step("", c.timeout + " " + c.interval)},
                     {{{"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n") << "the step never fails";
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_FALSE(events(run.trace, "ioctl WDIOC_SETTIMEOUT").empty()) << "the supervisor armed the watchdog";
}

const std::string clamped =
    "velnor_ini: the driver of /dev/watchdog0 set its timeout to 60 s, not the 120 s asked for\n";

INSTANTIATE_TEST_SUITE_P(
    cases, timeout_after_the_arming,
    ::testing::Values(
        armed_case{"taken_as_asked", {}, "30", "10", ""},
        armed_case{"taken_as_asked_with_leading_zeros", {}, "030", "010", ""},
        armed_case{"clamped_below_the_interval",
                   {"--timeout-policy", "clamp:1:60"},
                   "120",
                   "100",
                   clamped +
                       "velnor_ini: error: the kick interval 100 s is not below the 60 s timeout the driver set: the "
                       "board resets 60 s after every start; set VELNOR_TIMEOUT and VELNOR_INTERVAL to what the driver "
                       "takes\n"},
        armed_case{"clamped_to_below_twice_the_interval",
                   {"--timeout-policy", "clamp:1:60"},
                   "120",
                   "40",
                   clamped + "velnor_ini: warning: the kick interval 40 s is above half the 60 s timeout the driver "
                             "set; one late keep-alive resets the board\n"},
        armed_case{"clamped_and_still_safe", {"--timeout-policy", "clamp:1:60"}, "120", "10", clamped},
        // The driver held 60 s already, and sets 64 s when asked for 60.
        armed_case{"rounded_up",
                   {"--timeout-policy", "round:8"},
                   "60",
                   "10",
                   "velnor_ini: the driver of /dev/watchdog0 set its timeout to 64 s, not the 60 s asked for\n"}),
    case_name{});

// A supervisor that is gone has said why itself; the step adds nothing.
TEST(timeout_after_the_arming, says_nothing_of_a_refused_timeout)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run =
        run_on_board(scratch, {"--timeout-policy", "refuse"}, {"sh", "-c", supervised_step("", "30 10")},
                     {{{"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n");
    EXPECT_EQ(run.process.standard_error, "");
}

// Without watchdog sysfs nothing shows the driver's timeout but the
// supervisor's report, and that is enough.
TEST(timeout_after_the_arming, is_checked_without_watchdog_sysfs)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run =
        run_on_board(scratch, {"--timeout-policy", "clamp:1:60"},
                     {"sh", "-c", supervised_step("rm /sys/class/watchdog/watchdog0/timeout; ", "120 10")},
                     {{{"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n");
    EXPECT_EQ(run.process.standard_error, clamped);
}

// Real-time priority is asked for after the start. Whether the kernel grants
// it depends on who runs the test (root, or a user without CAP_SYS_NICE); the
// step must succeed either way, and say so exactly when it was refused.
TEST(real_time_priority, is_asked_for_and_a_refusal_said_once)
{
    const scratch_directory scratch;
    const std::string script = std::string("sleep 30 & process=$!; sh ") + RAISE_PRIORITY_SCRIPT +
                               " $process; echo $?; chrt -p $process; kill $process";
    const child_result run = run_to_exit("/bin/sh", {"-c", script}, {}, 20s);
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.standard_output.substr(0, 2), "0\n") << run.standard_output;
    if (run.standard_output.find("SCHED_FIFO") != std::string::npos) {
        EXPECT_NE(run.standard_output.find("priority: 1"), std::string::npos) << run.standard_output;
        EXPECT_EQ(run.standard_error, "");
    } else {
        EXPECT_NE(run.standard_output.find("SCHED_OTHER"), std::string::npos) << run.standard_output;
        EXPECT_EQ(run.standard_error, "velnor_ini: real-time priority refused (Operation not permitted); the "
                                      "supervisor feeds at normal priority\n");
    }
}

TEST(real_time_priority, never_fails_the_start)
{
    // A process that is not there: the kernel refuses, and the step still succeeds.
    const child_result run = run_to_exit("/bin/sh", {RAISE_PRIORITY_SCRIPT, "2147483647"}, {}, 20s);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(split_lines(run.standard_error, "\n").size(), 1U) << run.standard_error;
}

struct boot_case {
    std::string name;
    std::string node;
    int status;
    std::string message;
};

class missing_watchdog_at_boot : public ::testing::TestWithParam<boot_case> {};

TEST_P(missing_watchdog_at_boot, is_reported_once)
{
    SKIP_WITHOUT_SIMULATOR();
    const boot_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {"--node", c.node}, {"sh", REPORT_MISSING_WATCHDOG_SCRIPT}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, c.status);
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_TRUE(program_requests(run.trace).empty()) << "the report must not arm the watchdog";
}

INSTANTIATE_TEST_SUITE_P(
    cases, missing_watchdog_at_boot,
    ::testing::Values(boot_case{"there", "present", 0, ""},
                      boot_case{"missing", "missing", 1,
                                "velnor_ini: the boot's devices came without /dev/watchdog0 (no watchdog driver): the "
                                "watchdog is not armed; velnor_ini.service starts when the node appears\n"}),
    case_name{});

}  // namespace
