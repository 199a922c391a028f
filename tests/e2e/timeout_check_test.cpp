// The supervisor unit's arming step on the simulated board, before the
// device is opened, against what the simulated driver shows in its class
// directory: the administrator's settings checked, the package's defaults
// made to fit the driver, and the supervisor started in its place with the
// choice.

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

std::string refused(const std::string& reason)
{
    return "velnor_ini: " + reason +
           "; not starting, and the kernel shows the watchdog inactive: no process has armed "
           "it\n";
}

std::string outside(const std::string& given, const std::string& read, const std::string& range)
{
    return refused("watchdog timeout '" + given + "' (" + read +
                   " s) is outside what the driver of /dev/watchdog0 takes (" + range + " s)");
}

// What the package's defaults become on the driver, in the one line that says so.
std::string fitted(const std::string& why, const std::string& timeout, const std::string& interval)
{
    return "velnor_ini: " + why + ": the watchdog is armed at " + timeout + " s with a kick interval of " + interval +
           " s, not the package's 60 s and 10 s (VELNOR_TIMEOUT and VELNOR_INTERVAL in a drop-in choose others)\n";
}

const std::string above_half_of_16 =
    "velnor_ini: warning: kick interval 10 s is above half the watchdog timeout 16 s; one late keep-alive resets the "
    "board\n";

INSTANTIATE_TEST_SUITE_P(
    cases, timeout_check,
    ::testing::Values(
        check_case{"inside", {}, "60", "10", 0, "", "60 10"},
        check_case{"the_maximum", {}, "65535", "10", 0, "", "65535 10"},
        check_case{"leading_zeros_are_decimal", {}, "060", "010", 0, "", "60 10"},
        check_case{"above", {}, "65536", "10", 1, outside("65536", "65536", "1 to 65535"), ""},
        check_case{"rounding_driver",
                   {"--timeout-policy", "round:8"},
                   "65530",
                   "10",
                   1,
                   outside("65530", "65530", "1 to 65528"),
                   ""},
        check_case{
            "clamping_driver_declares_no_maximum", {"--timeout-policy", "clamp:5:20"}, "3000", "10", 0, "", "3000 10"},
        check_case{"above_what_the_kernel_takes",
                   {},
                   "4294968",
                   "10",
                   1,
                   refused("watchdog timeout 4294968 s is above what the kernel takes (4294967 s)"),
                   ""},
        check_case{
            "the_most_the_kernel_takes", {"--timeout-policy", "clamp:5:20"}, "4294967", "10", 0, "", "4294967 10"},
        check_case{"far_beyond_any_driver",
                   {},
                   "99999999999",
                   "10",
                   1,
                   refused("watchdog timeout 99999999999 s is above what the kernel takes (4294967 s)"),
                   ""},
        // velnor_ini reads only leading digits: 2 s, and 500 s.
        check_case{"a_unit_after_the_timeout",
                   {},
                   "2min",
                   "10",
                   1,
                   refused("watchdog timeout '2min' is not a whole number of seconds"),
                   ""},
        check_case{"a_unit_after_the_interval",
                   {},
                   "60",
                   "500ms",
                   1,
                   refused("kick interval '500ms' is not a whole number of seconds"),
                   ""},
        check_case{
            "no_digits", {}, "abc", "10", 1, refused("watchdog timeout 'abc' is not a whole number of seconds"), ""},
        check_case{
            "negative", {}, "-5", "10", 1, refused("watchdog timeout '-5' is not a whole number of seconds"), ""},
        check_case{"interval_zero_is_a_busy_loop", {}, "60", "0", 1, refused("kick interval 0 s is below 1 s"), ""},
        check_case{"interval_above_the_timeout",
                   {},
                   "5",
                   "10",
                   1,
                   refused("kick interval 10 s is not below the watchdog timeout 5 s"),
                   ""},
        check_case{"interval_equal_to_the_timeout",
                   {},
                   "10",
                   "10",
                   1,
                   refused("kick interval 10 s is not below the watchdog timeout 10 s"),
                   ""},
        check_case{"interval_one_below_the_timeout",
                   {},
                   "10",
                   "9",
                   0,
                   "velnor_ini: warning: kick interval 9 s is above half the watchdog timeout 10 s; one late "
                   "keep-alive resets the board\n",
                   "10 9"},
        check_case{
            "zero_timeout", {}, "0", "1", 1, refused("kick interval 1 s is not below the watchdog timeout 0 s"), ""},
        check_case{"interval_above_half_the_timeout_warns",
                   {},
                   "60",
                   "31",
                   0,
                   "velnor_ini: warning: kick interval 31 s is above half the watchdog timeout 60 s; one late "
                   "keep-alive resets the board\n",
                   "60 31"},
        check_case{"interval_half_the_timeout", {}, "60", "30", 0, "", "60 30"},
        // Unset, each is the package's: 60 s and 10 s, where the driver takes them.
        check_case{"the_packages_defaults", {}, "", "", 0, "", "60 10"},
        check_case{"the_packages_interval", {}, "60", "", 0, "", "60 10"},
        check_case{"the_packages_timeout", {}, "", "20", 0, "", "60 20"},
        check_case{"a_short_timeout_halves_the_packages_interval",
                   {},
                   "16",
                   "",
                   0,
                   "velnor_ini: the kick interval is 8 s, half the watchdog timeout of 16 s, not the package's 10 s "
                   "(VELNOR_INTERVAL in a drop-in chooses another)\n",
                   "16 8"},
        check_case{"a_one_second_timeout_leaves_no_interval",
                   {},
                   "1",
                   "",
                   1,
                   refused("kick interval 1 s is not below the watchdog timeout 1 s"),
                   ""},
        // A driver whose range ends below 60 s (sunxi's 16 s, meson8b's 8 s).
        check_case{"defaults_on_a_narrow_driver",
                   {"--timeout-policy", "accept:16"},
                   "",
                   "",
                   0,
                   fitted("the driver of /dev/watchdog0 takes at most 16 s", "16", "8"),
                   "16 8"},
        check_case{"defaults_on_a_narrower_driver",
                   {"--timeout-policy", "accept:8"},
                   "",
                   "",
                   0,
                   fitted("the driver of /dev/watchdog0 takes at most 8 s", "8", "4"),
                   "8 4"},
        check_case{"an_administrators_timeout_is_never_fitted",
                   {"--timeout-policy", "accept:16"},
                   "60",
                   "",
                   1,
                   outside("60", "60", "1 to 16"),
                   ""},
        check_case{"an_administrators_interval_is_kept",
                   {"--timeout-policy", "accept:16"},
                   "",
                   "10",
                   0,
                   above_half_of_16 +
                       "velnor_ini: the driver of /dev/watchdog0 takes at most 16 s: the watchdog is armed at 16 s, "
                       "not the package's 60 s, with the kick interval of 10 s set (VELNOR_TIMEOUT in a drop-in "
                       "chooses another timeout)\n",
                   "16 10"},
        check_case{"an_administrators_interval_not_below_the_fitted_timeout",
                   {"--timeout-policy", "accept:8"},
                   "",
                   "10",
                   1,
                   refused("kick interval 10 s is not below the watchdog timeout 8 s"),
                   ""}),
    case_name{});

// What the kernel shows of the driver decides what can be checked before the
// device is opened. Without a class directory there is no driver, and nothing
// is started. A driver on an older kernel publishes no range: then only its
// present timeout (60 s on the simulated board) is known to work, unless the
// watchdog runs already, when a refusal would reset the board anyway. A
// kernel without watchdog sysfs shows nothing, and the step asks the driver
// itself, leaving it stopped, unless a run of this boot armed it. A refusal
// says what the watchdog does next.
struct sysfs_case {
    std::string name;
    std::vector<std::string> options;
    std::string before;  // shell commands run first, on the board
    std::string timeout;
    std::string interval;
    int status;
    std::string message;
    std::string chosen;
    std::string asked;  // the timeout the step asks the driver for, and leaves it stopped; "": it asks nothing
};

const std::string class_directory = "/sys/class/watchdog/watchdog0";
const std::string no_range = "rm " + class_directory + "/min_timeout " + class_directory + "/max_timeout; ";
// A kernel without watchdog sysfs, and a driver whose range ends at 16 s, which it holds.
const std::vector<std::string> no_sysfs{"--no-watchdog-sysfs"};
const std::vector<std::string> no_sysfs_narrow{"--no-watchdog-sysfs", "--timeout-policy", "accept:16",
                                               "--initial-timeout", "16"};
// A driver that cannot set a timeout, holding 30 s.
const std::vector<std::string> fixed_at_30{"--timeout-policy", "fixed", "--initial-timeout", "30"};
// An attribute as the kernel would show it.
std::string shows(const std::string& name, const std::string& value)
{
    return "printf '" + value + "\\n' > " + class_directory + "/.staged && mv " + class_directory + "/.staged " +
           class_directory + "/" + name + "; ";
}
// A kick from the kick tool: the watchdog runs from then on, fed by nobody.
const std::string running = std::string(DORNIK_PATH) + " && sleep 0.3; ";
// What a supervisor of this boot leaves: the mark that it armed the watchdog.
const std::string armed_this_boot = "mkdir -p /run/velnor && : > /run/velnor/armed; ";

std::string running_refusal(const std::string& reason, const std::string& when)
{
    return "velnor_ini: " + reason +
           "; not starting, and the watchdog is running: unless another process feeds it, it resets the board " + when +
           "\n";
}

const std::string not_below = "kick interval 10 s is not below the watchdog timeout 5 s";
const std::string only_the_present =
    "/sys/class/watchdog/watchdog0 publishes no timeout range; only the driver's present timeout, 60 s, is known to "
    "work, not 30 s (set VELNOR_TIMEOUT=60, or the driver's timeout with its module parameter)";
const std::string unknown_state =
    "; the kernel does not show whether the watchdog is running: if an earlier run left it armed, it resets the "
    "board one timeout after that run's last keep-alive\n";
const std::string asked_before = "(asked before the arming: /sys/class/watchdog/watchdog0 shows no timeout range)";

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
        EXPECT_EQ(opens.size(), 1U) << "the driver is asked, once";
        const std::vector<trace_event> set = events(run.trace, "ioctl WDIOC_SETTIMEOUT");
        if (std::find(c.options.begin(), c.options.end(), "fixed") == c.options.end()) {
            ASSERT_EQ(set.size(), 1U);
            EXPECT_NE(set[0].what.find(" in=" + c.asked + " "), std::string::npos) << set[0].what;
        } else {
            EXPECT_TRUE(set.empty()) << "a driver that cannot set a timeout is not asked to";
        }
        const std::vector<trace_event> releases = events(run.trace, "release");
        ASSERT_FALSE(releases.empty());
        EXPECT_EQ(releases.back().what, "release watchdog=stopped") << "the watchdog is left stopped";
    } else {
        EXPECT_EQ(opens.size(), kicked ? 1U : 0U) << "the check must not arm the watchdog";
    }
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
                   "starting" +
                       unknown_state,
                   "",
                   ""},
        sysfs_case{
            "a_minimum_above_one", {}, shows("min_timeout", "5"), "3", "1", 1, outside("3", "3", "5 to 65535"), "", ""},
        sysfs_case{"the_minimum", {}, shows("min_timeout", "5"), "5", "1", 0, "", "5 1", ""},
        sysfs_case{"a_minimum_above_the_packages_timeout",
                   {},
                   shows("min_timeout", "90"),
                   "",
                   "",
                   0,
                   fitted("the driver of /dev/watchdog0 takes no less than 90 s", "90", "10"),
                   "90 10",
                   ""},
        sysfs_case{"no_maximum_still_the_kernels_limit",
                   {"--timeout-policy", "clamp:5:20"},
                   "",
                   "4294968",
                   "10",
                   1,
                   refused("watchdog timeout 4294968 s is above what the kernel takes (4294967 s)"),
                   "",
                   ""},
        sysfs_case{"no_range_the_present_timeout", {}, no_range, "60", "10", 0, "", "60 10", ""},
        sysfs_case{"no_range_the_present_timeout_with_leading_zeros", {}, no_range, "060", "10", 0, "", "60 10", ""},
        sysfs_case{"no_range_another_timeout", {}, no_range, "30", "10", 1, refused(only_the_present), "", ""},
        sysfs_case{"only_the_maximum_missing",
                   {},
                   "rm /sys/class/watchdog/watchdog0/max_timeout; ",
                   "30",
                   "10",
                   1,
                   refused(only_the_present),
                   "",
                   ""},
        // The package's default there is the one timeout known to work.
        sysfs_case{"no_range_the_default_is_the_present_timeout", {}, no_range, "", "", 0, "", "60 10", ""},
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
        // A restart after a run: refusing would reset the board as surely as the driver refusing.
        sysfs_case{"no_range_another_timeout_while_running",
                   {},
                   no_range + running,
                   "30",
                   "10",
                   0,
                   "velnor_ini: /sys/class/watchdog/watchdog0 publishes no timeout range; the watchdog is running at "
                   "60 s, so the driver's answer to 30 s decides (a refusal resets the board, as a refused start "
                   "would)\n",
                   "30 10",
                   ""},
        // A driver that cannot set a timeout, where the kernel shows its options.
        sysfs_case{"cannot_set_the_defaults_take_what_it_holds",
                   {"--timeout-policy", "fixed", "--initial-timeout", "30", "--options-attribute"},
                   "",
                   "",
                   "",
                   0,
                   fitted("the driver of /dev/watchdog0 cannot set a timeout, and holds 30 s", "30", "10"),
                   "30 10",
                   ""},
        // Without watchdog sysfs the driver is asked, for the administrator's timeout where one is set.
        sysfs_case{"no_sysfs_a_timeout_the_driver_takes", no_sysfs, "", "30", "10", 0, "", "30 10", "30"},
        sysfs_case{"no_sysfs_the_packages_defaults", no_sysfs, "", "", "", 0, "", "60 10", "60"},
        sysfs_case{"no_sysfs_defaults_on_a_narrow_driver", no_sysfs_narrow, "", "", "", 0,
                   fitted("the driver of /dev/watchdog0 refuses 60 s and holds 16 s " + asked_before, "16", "8"),
                   "16 8", "60"},
        sysfs_case{"no_sysfs_a_timeout_the_driver_refuses", no_sysfs_narrow, "", "60", "", 1,
                   "velnor_ini: the driver of /dev/watchdog0 refuses a timeout of 60 s " + asked_before +
                       "; not starting, and the check released the device with the magic character: the watchdog is "
                       "stopped, unless its driver cannot stop it (nowayout), when it resets the board one timeout "
                       "later\n",
                   "", "60"},
        sysfs_case{
            "no_sysfs_a_driver_that_cannot_set_a_timeout",
            {"--no-watchdog-sysfs", "--timeout-policy", "fixed", "--initial-timeout", "30"},
            "",
            "",
            "",
            0,
            fitted("the driver of /dev/watchdog0 cannot set a timeout and holds 30 s " + asked_before, "30", "10"),
            "30 10",
            "60"},
        // Armed earlier in this boot, the watchdog may be running: asking would stop it.
        sysfs_case{"no_sysfs_after_a_run_the_driver_decides", no_sysfs_narrow, armed_this_boot + running, "60", "", 0,
                   "velnor_ini: /sys/class/watchdog/watchdog0 shows no timeout range, and a run of this boot armed "
                   "the watchdog, which may be running still: the driver's answer to 60 s decides (a refusal resets "
                   "the board one timeout of the driver's later)\n",
                   "60 10", ""},
        sysfs_case{"refused_without_sysfs", no_sysfs, "", "5", "10", 1,
                   "velnor_ini: " + not_below + "; not starting" + unknown_state, "", ""},
        sysfs_case{"refused_while_running",
                   {},
                   running,
                   "5",
                   "10",
                   1,
                   running_refusal(not_below, "within 60 s of its last keep-alive"),
                   "",
                   ""},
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

}  // namespace
