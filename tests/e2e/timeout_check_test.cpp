// The supervisor unit's arming step on the simulated board, before the
// device is opened, against what the simulated driver shows in its class
// directory: the administrator's settings checked, the package's defaults
// made to fit the driver, and the supervisor started in its place with the
// choice.

#include "expected_lines.h"
#include "simulated_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct check_case {
    std::string name;
    std::vector<std::string> options;
    std::string timeout;  // empty: the package's default, as an unset VELNOR_TIMEOUT
    std::string interval;
    int status;
    std::string message;  // on standard error
    std::string chosen;   // "TIMEOUT INTERVAL" the supervisor is started with, where the settings pass
};

// The arming as the unit runs it: `before` first, on the board, then the
// step, with a supervisor in its place that reports its two arguments.
board_run run_check(const scratch_directory& scratch, const std::vector<std::string>& options,
                    const std::string& before, const std::string& timeout, const std::string& interval)
{
    return run_on_board(
        scratch, options,
        {"/bin/sh", "-c", before + R"(exec "$0" arm "$1" "$2" /bin/echo)", VELNOR_SERVICE_PATH, timeout, interval}, {},
        10s);
}

// Passing settings start the supervisor with the choice; refused ones start nothing.
void expect_outcome(const board_run& run, int status, const std::string& message, const std::string& chosen)
{
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, status);
    EXPECT_EQ(run.process.standard_error, message);
    EXPECT_EQ(run.process.standard_output, status == 0 ? chosen + "\n" : "") << "what the supervisor is started with";
}

class timeout_check : public ::testing::TestWithParam<check_case> {};

TEST_P(timeout_check, refuses_settings_that_cannot_work_without_opening_the_device)
{
    SKIP_WITHOUT_SIMULATOR();
    const check_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_check(scratch, c.options, "", c.timeout, c.interval);
    expect_outcome(run, c.status, c.message, c.chosen);
    EXPECT_TRUE(events(run.trace, "open").empty()) << "the check must not arm the watchdog";
}

// The supervisor runs in the step's place, as the unit's main process, with
// '@' leading its argv[0]: the service manager's last kill spares it at a
// soft reboot. Refused settings start nothing.
TEST(timeout_check, runs_the_supervisor_in_its_place_only_when_the_settings_pass)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run = run_on_board(
        scratch, {},
        {"sh", "-c",
         R"("$0" arm 60 10 /bin/sleep & started=$!; sleep 0.5; tr '\0' ' ' < /proc/$started/cmdline; echo; kill $started
            "$0" arm 60 60 /bin/sleep; echo "status $?")",
         VELNOR_SERVICE_PATH},
        {}, 10s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "@velnor_ini 60 10 \nstatus 1\n");
}

// The unit names the supervisor to start; a step that is given none starts
// nothing, opens nothing, and fails the start.
TEST(timeout_check, starts_nothing_without_a_supervisor_to_start)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {}, {VELNOR_SERVICE_PATH, "arm", "60", "10"}, {}, 10s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 2);
    EXPECT_EQ(run.process.standard_error.rfind("usage: velnor-service ", 0), 0U) << run.process.standard_error;
    EXPECT_TRUE(events(run.trace, "open").empty());
}

// What the kernel does with a watchdog that the firmware started: the
// simulated board shows no parameters of the watchdog core.
std::string refused(const std::string& reason)
{
    return expected_line("refused", reason, expected_line("inactive_after", expected_line("fed_for_open_timeout"))) +
           "\n";
}

std::string outside(const std::string& given, const std::string& read, const std::string& range)
{
    return refused(expected_line("outside_range", given, read, range));
}

// What the package's defaults become on the driver, in the one line that says so.
std::string fitted(const std::string& why, const std::string& timeout, const std::string& interval)
{
    return expected_line("fitted", why, timeout, interval) + "\n";
}

// The choice itself is a table of its own (the unit tests'); here, that the
// step reads the settings it is given and the range that the driver
// declares, and hands the supervisor what it chose.
INSTANTIATE_TEST_SUITE_P(
    cases, timeout_check,
    ::testing::Values(check_case{"inside", {}, "60", "10", 0, "", "60 10"},
                      check_case{"the_packages_defaults", {}, "", "", 0, "", "60 10"},
                      check_case{"above", {}, "65536", "10", 1, outside("65536", "65536", "1 to 65535"), ""},
                      // A driver whose range ends below 60 s (sunxi's 16 s).
                      check_case{"defaults_on_a_narrow_driver",
                                 {"--timeout-policy", "accept:16"},
                                 "",
                                 "",
                                 0,
                                 fitted("the driver of /dev/watchdog0 takes at most 16 s", "16", "8"),
                                 "16 8"}),
    case_name{});

// What the kernel shows of the driver decides what can be checked before the
// device is opened. Without a class directory there is no driver, and nothing
// is started. A driver on an older kernel publishes no range: then only its
// present timeout (60 s on the simulated board) is known to work, unless the
// watchdog runs already, when a refusal would reset the board anyway. A
// kernel without watchdog sysfs shows nothing, and the step asks the driver
// itself, leaving the watchdog running: the kernel does not show whether it
// ran before. A refusal says what the watchdog does next.
struct sysfs_case {
    std::string name;
    std::vector<std::string> options;
    std::string before;  // shell commands run first, on the board
    std::string timeout;
    std::string interval;
    int status;
    std::string message;
    std::string chosen;
    std::string asked;  // the timeout the step asks the driver for; "": it asks nothing
};

const std::string class_directory = "/sys/class/watchdog/watchdog0";
const std::string no_range = "rm " + class_directory + "/min_timeout " + class_directory + "/max_timeout; ";
// A kernel without watchdog sysfs, and a driver whose range ends at 16 s, which it holds.
const std::vector<std::string> no_sysfs{"--no-watchdog-sysfs"};
const std::vector<std::string> no_sysfs_narrow{"--no-watchdog-sysfs", "--timeout-policy", "accept:16",
                                               "--initial-timeout", "16"};
// An attribute as the kernel would show it.
std::string shows(const std::string& name, const std::string& value)
{
    return "printf '" + value + "\\n' > " + class_directory + "/.staged && mv " + class_directory + "/.staged " +
           class_directory + "/" + name + "; ";
}
// A kick from the kick tool: the watchdog runs from then on, fed by nobody.
const std::string running = std::string(DORNIK_PATH) + " && sleep 0.3; ";

std::string running_refusal(const std::string& reason, const std::string& when)
{
    return expected_line("refused", reason, expected_line("running_after", when)) + "\n";
}

// The check asked the driver, which refused the timeout, and left the watchdog running.
std::string asked_and_refused(const std::string& timeout, const std::string& held)
{
    return expected_line("refused", expected_line("refuses_timeout", timeout, expected_line("asked")),
                         expected_line("left_running_after", held)) +
           "\n";
}

const std::string not_below = "kick interval 10 s is not below the watchdog timeout 5 s";
const std::string asked_before = expected_line("asked");
const std::string asked_and_left_running = expected_line("asked_and_left_running") + "\n";

class timeout_check_on_the_kernels_sysfs : public ::testing::TestWithParam<sysfs_case> {};

TEST_P(timeout_check_on_the_kernels_sysfs, checks_what_the_kernel_shows)
{
    SKIP_WITHOUT_SIMULATOR();
    const sysfs_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_check(scratch, c.options, c.before, c.timeout, c.interval);
    expect_outcome(run, c.status, c.message, c.chosen);
    const bool kicked = c.before.find(DORNIK_PATH) != std::string::npos;
    const std::vector<trace_event> opens = events(run.trace, "open");
    if (!c.asked.empty()) {
        EXPECT_EQ(opens.size(), kicked ? 2U : 1U) << "the driver is asked, once";
        const std::vector<trace_event> set = events(run.trace, "ioctl WDIOC_SETTIMEOUT");
        if (std::find(c.options.begin(), c.options.end(), "fixed") == c.options.end()) {
            ASSERT_EQ(set.size(), 1U);
            EXPECT_NE(set[0].what.find(" in=" + c.asked + " "), std::string::npos) << set[0].what;
        } else {
            EXPECT_TRUE(set.empty()) << "a driver that cannot set a timeout is not asked to";
        }
    } else {
        EXPECT_EQ(opens.size(), kicked ? 1U : 0U) << "the check must not arm the watchdog";
    }
    EXPECT_TRUE(events(run.trace, "release watchdog=stopped").empty()) << "the check stops nothing";
    EXPECT_TRUE(events(run.trace, "write").empty()) << "no magic character";
}

INSTANTIATE_TEST_SUITE_P(
    cases, timeout_check_on_the_kernels_sysfs,
    ::testing::Values(
        // With live sensors /sys is the fixture itself, without a watchdog class directory.
        sysfs_case{"no_class_directory",
                   {"--fixture", NOMINAL_FIXTURE_DIR, "--live-sensors"},
                   "",
                   "60",
                   "10",
                   1,
                   "velnor_ini: /sys/class/watchdog/watchdog0 is missing: /dev/watchdog0 has no watchdog driver; not "
                   "starting; the kernel does not show whether the watchdog is running: if it is (an earlier run's, "
                   "or the firmware's), nothing here stops it\n",
                   "",
                   ""},
        sysfs_case{
            "a_minimum_above_one", {}, shows("min_timeout", "5"), "3", "1", 1, outside("3", "3", "5 to 65535"), "", ""},
        sysfs_case{"no_range_another_timeout",
                   {},
                   no_range,
                   "30",
                   "10",
                   1,
                   refused("/sys/class/watchdog/watchdog0 publishes no timeout range; only the driver's present "
                           "timeout, 60 s, is known to work, not 30 s (set VELNOR_TIMEOUT=60, or the driver's timeout "
                           "with its module parameter)"),
                   "",
                   ""},
        sysfs_case{
            "no_range_the_default_becomes_the_present_timeout",
            {"--initial-timeout", "30"},
            no_range,
            "",
            "",
            0,
            fitted("/sys/class/watchdog/watchdog0 publishes no timeout range, and the driver holds 30 s", "30", "10"),
            "30 10",
            ""},
        // A driver that cannot set a timeout, or takes no keep-alive, where the kernel shows its options.
        sysfs_case{"cannot_set_the_defaults_take_what_it_holds",
                   {"--timeout-policy", "fixed", "--initial-timeout", "30", "--options-attribute"},
                   "",
                   "",
                   "",
                   0,
                   fitted("the driver of /dev/watchdog0 cannot set a timeout, and holds 30 s", "30", "10"),
                   "30 10",
                   ""},
        sysfs_case{"no_keep_alive",
                   {"--options", "0x180", "--options-attribute"},
                   "",
                   "",
                   "",
                   1,
                   refused("the driver of /dev/watchdog0 takes no keep-alive (WDIOF_KEEPALIVEPING is not among the "
                           "options 0x180 that /sys/class/watchdog/watchdog0 shows): the supervisor could not feed it"),
                   "",
                   ""},
        // Without watchdog sysfs the driver is asked, for the administrator's timeout where one is set.
        sysfs_case{"no_sysfs_a_timeout_the_driver_takes", no_sysfs, "", "30", "10", 0, asked_and_left_running, "30 10",
                   "30"},
        sysfs_case{"no_sysfs_defaults_on_a_narrow_driver", no_sysfs_narrow, "", "", "", 0,
                   fitted("the driver of /dev/watchdog0 refuses 60 s and holds 16 s " + asked_before, "16", "8") +
                       asked_and_left_running,
                   "16 8", "60"},
        sysfs_case{"no_sysfs_a_timeout_the_driver_refuses", no_sysfs_narrow, "", "60", "", 1,
                   asked_and_refused("60", "16 s"), "", "60"},
        sysfs_case{
            "no_sysfs_a_driver_whose_own_handler_cannot_set_a_timeout",
            {"--no-watchdog-sysfs", "--timeout-policy", "fixed:ENOTTY", "--initial-timeout", "30", "--options",
             "0x8180"},
            "",
            "",
            "",
            0,
            fitted("the driver of /dev/watchdog0 cannot set a timeout and holds 30 s " + asked_before, "30", "10") +
                asked_and_left_running,
            "30 10",
            "60"},
        // After a run the driver is asked too: the question stops nothing.
        sysfs_case{"no_sysfs_after_a_run", no_sysfs_narrow, running, "60", "", 1, asked_and_refused("60", "16 s"), "",
                   "60"},
        sysfs_case{"refused_while_running_with_the_time_left",
                   {},
                   running + shows("timeleft", "42"),
                   "5",
                   "10",
                   1,
                   running_refusal(not_below, "in 42 s"),
                   "",
                   ""}),
    case_name{});

// Without watchdog sysfs the check before the start asks the driver, and the
// arming of the same start ($INVOCATION_ID) takes its answer: the driver is
// asked once a start. Another start's answer is not taken.
TEST(timeout_check, asks_the_driver_once_a_start)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string script =
        R"(export INVOCATION_ID=7a61; "$0" prepare '' '' && "$0" arm '' '' /bin/echo
           INVOCATION_ID=9c02 "$0" arm '' '' /bin/echo)";
    const board_run run =
        run_on_board(scratch, no_sysfs_narrow, {"/bin/sh", "-c", script, VELNOR_SERVICE_PATH}, {}, 10s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "16 8\n16 8\n");
    EXPECT_EQ(events(run.trace, "open").size(), 2U) << "asked before the first start's arming, and at the second's";
}

// A watchdog that runs from the board's start, as one that the firmware
// started: it reads inactive, and the kernel feeds it until the first open
// or its open timeout. The unit's steps take it over without a stop, and a
// start they refuse leaves it running, as the kernel promised.
struct power_on_case {
    std::string name;
    std::vector<std::string> options;
    std::string timeout;
    bool reset;  // the board resets: the watchdog ran on, fed by nobody
};

class running_from_power_on : public ::testing::TestWithParam<power_on_case> {};

TEST_P(running_from_power_on, is_never_stopped)
{
    SKIP_WITHOUT_SIMULATOR();
    const power_on_case& c = GetParam();
    const scratch_directory scratch;
    std::vector<std::string> options{"--hardware-running", "--open-timeout", "3", "--initial-timeout", "2"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    // The check before the start, then the arming with the real supervisor, for four seconds.
    const std::string script = R"("$0" prepare "$1" ""; status=$?; echo "prepare $status"
        [ $status = 0 ] && timeout 4 "$0" arm "$1" "" "$2" > /dev/null; sleep 6)";
    const board_run run =
        run_on_board(scratch, options, {"/bin/sh", "-c", script, VELNOR_SERVICE_PATH, c.timeout, VELNOR_INI_PATH},
                     {{}, {}, scratch.path()}, 30s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, c.reset ? "prepare 255\n" : "prepare 0\n") << run.process.standard_error;
    EXPECT_TRUE(events(run.trace, "release watchdog=stopped").empty()) << "nothing stops it";
    if (c.reset) {
        EXPECT_EQ(run.process.exit_status, 99) << "it ran on, and reset the board";
        EXPECT_TRUE(events(run.trace, "ioctl WDIOC_KEEPALIVE").empty());
    } else {
        EXPECT_FALSE(events(run.trace, "ioctl WDIOC_KEEPALIVE").empty()) << "the supervisor took it over";
        // Killed by timeout(1) after four seconds: the watchdog runs on from its last keep-alive.
        EXPECT_EQ(run.process.exit_status, 99) << run.process.standard_error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, running_from_power_on,
    ::testing::Values(power_on_case{"taken_over", {}, "2", false},
                      power_on_case{"taken_over_without_sysfs", {"--no-watchdog-sysfs"}, "2", false},
                      // Refused: with sysfs nothing opens it, and the kernel's feeding ends at its open timeout.
                      power_on_case{"refused", {}, "2min", true},
                      power_on_case{
                          "refused_without_sysfs", {"--no-watchdog-sysfs", "--timeout-policy", "accept:1"}, "2", true}),
    case_name{});

}  // namespace
