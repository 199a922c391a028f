// The supervisor unit's check of its timeout, before the device is opened,
// against the range the simulated driver declares in its class directory.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct check_case {
    std::string name;
    std::vector<std::string> options;
    std::string timeout;
    std::string interval;
    int status;
    std::string message;  // on standard error
};

class timeout_check : public ::testing::TestWithParam<check_case> {};

TEST_P(timeout_check, refuses_settings_that_cannot_work_without_opening_the_device)
{
    SKIP_WITHOUT_SIMULATOR();
    const check_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run =
        run_on_board(scratch, c.options, {"sh", CHECK_TIMEOUT_SCRIPT, c.timeout, c.interval}, {}, 10s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, c.status);
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_EQ(run.process.standard_output, "");
    EXPECT_TRUE(events(run.trace, "open").empty()) << "the check must not arm the watchdog";
}

// As the unit runs it, with the next step after it: run in its place when the
// settings pass, and not at all when they are refused.
TEST(timeout_check, runs_the_next_step_in_its_place_only_when_the_settings_pass)
{
    SKIP_WITHOUT_SIMULATOR();
    for (const auto& [interval, status, output] :
         {std::tuple<std::string, int, std::string>{"10", 7, "next 60 10\n"}, {"60", 1, ""}}) {
        const scratch_directory scratch;
        const board_run run = run_on_board(
            scratch, {},
            {"sh", CHECK_TIMEOUT_SCRIPT, "60", interval, "sh", "-c", "echo next \"$@\"; exit 7", "sh", "60", "10"}, {},
            10s);
        ASSERT_TRUE(run.process.exited);
        EXPECT_EQ(run.process.exit_status, status) << interval;
        EXPECT_EQ(run.process.standard_output, output) << interval;
    }
}

std::string refused(const std::string& reason)
{
    return "velnor_ini: " + reason + "; not starting, the watchdog is not armed\n";
}

std::string outside(const std::string& given, const std::string& read, const std::string& range)
{
    return refused("watchdog timeout '" + given + "' (" + read +
                   " s) is outside what the driver of /dev/watchdog0 takes (" + range + " s)");
}

INSTANTIATE_TEST_SUITE_P(
    cases, timeout_check,
    ::testing::Values(
        check_case{"inside", {}, "60", "10", 0, ""}, check_case{"the_maximum", {}, "65535", "10", 0, ""},
        check_case{"leading_zeros_are_decimal", {}, "060", "010", 0, ""},
        check_case{"above", {}, "65536", "10", 1, outside("65536", "65536", "1 to 65535")},
        check_case{"rounding_driver",
                   {"--timeout-policy", "round:8"},
                   "65530",
                   "10",
                   1,
                   outside("65530", "65530", "1 to 65528")},
        check_case{"clamping_driver_declares_no_maximum", {"--timeout-policy", "clamp:5:20"}, "3000", "10", 0, ""},
        check_case{"above_what_the_kernel_takes",
                   {},
                   "4294968",
                   "10",
                   1,
                   refused("watchdog timeout 4294968 s is above what the kernel takes (4294967 s)")},
        check_case{"far_beyond_any_driver",
                   {},
                   "99999999999",
                   "10",
                   1,
                   refused("watchdog timeout 99999999999 s is above what the kernel takes (4294967 s)")},
        // velnor_ini reads only leading digits: 2 s, and 500 s.
        check_case{"a_unit_after_the_timeout",
                   {},
                   "2min",
                   "10",
                   1,
                   refused("watchdog timeout '2min' is not a whole number of seconds")},
        check_case{"a_unit_after_the_interval",
                   {},
                   "60",
                   "500ms",
                   1,
                   refused("kick interval '500ms' is not a whole number of seconds")},
        check_case{"no_digits", {}, "abc", "10", 1, refused("watchdog timeout 'abc' is not a whole number of seconds")},
        check_case{"negative", {}, "-5", "10", 1, refused("watchdog timeout '-5' is not a whole number of seconds")},
        check_case{"no_interval", {}, "60", "", 1, refused("kick interval '' is not a whole number of seconds")},
        check_case{"interval_zero_is_a_busy_loop", {}, "60", "0", 1, refused("kick interval 0 s is below 1 s")},
        check_case{"interval_above_the_timeout",
                   {},
                   "5",
                   "10",
                   1,
                   refused("kick interval 10 s is not below the watchdog timeout 5 s")},
        check_case{"interval_equal_to_the_timeout",
                   {},
                   "10",
                   "10",
                   1,
                   refused("kick interval 10 s is not below the watchdog timeout 10 s")},
        check_case{"zero_timeout", {}, "0", "1", 1, refused("kick interval 1 s is not below the watchdog timeout 0 s")},
        check_case{"interval_above_half_the_timeout_warns",
                   {},
                   "60",
                   "31",
                   0,
                   "velnor_ini: warning: kick interval 31 s is above half the watchdog timeout 60 s; one late "
                   "keep-alive resets the board\n"},
        check_case{"interval_half_the_timeout", {}, "60", "30", 0, ""}),
    case_name{});

// What the kernel shows of the driver decides what can be checked before the
// device is opened. Without a class directory there is no driver, and nothing
// is started. A driver on an older kernel publishes no range: then only its
// present timeout (60 s on the simulated board) is known to work, unless the
// watchdog runs already, when a refusal would reset the board anyway. A
// kernel without watchdog sysfs shows nothing, and the driver's answer
// decides. A refusal says what the watchdog does next.
struct sysfs_case {
    std::string name;
    std::vector<std::string> options;
    std::string before;  // shell commands run first, on the board
    std::string timeout;
    std::string interval;
    int status;
    std::string message;
};

const std::string class_directory = "/sys/class/watchdog/watchdog0";
const std::string no_range = "rm " + class_directory + "/min_timeout " + class_directory + "/max_timeout; ";
// What a kernel without watchdog sysfs leaves of the class directory.
const std::string no_sysfs = "cd " + class_directory +
                             " && for name in *; do case $name in dev|uevent|subsystem) ;; *) rm $name ;; esac; "
                             "done; cd /; ";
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
    return "velnor_ini: " + reason +
           "; not starting, and the watchdog is running: unless another process feeds it, it resets the board " + when +
           "\n";
}

const std::string not_below = "kick interval 10 s is not below the watchdog timeout 5 s";
const std::string only_the_present =
    "/sys/class/watchdog/watchdog0 publishes no timeout range; only the driver's present timeout, 60 s, is known to "
    "work, not 30 s (set VELNOR_TIMEOUT=60, or the driver's timeout with its module parameter)";

class timeout_check_on_the_kernels_sysfs : public ::testing::TestWithParam<sysfs_case> {};

TEST_P(timeout_check_on_the_kernels_sysfs, checks_what_the_kernel_shows)
{
    SKIP_WITHOUT_SIMULATOR();
    const sysfs_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(
        scratch, c.options,
        {"sh", "-c", c.before + R"(exec sh "$0" "$1" "$2")", CHECK_TIMEOUT_SCRIPT, c.timeout, c.interval}, {}, 10s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, c.status);
    EXPECT_EQ(run.process.standard_error, c.message);
    const bool kicked = c.before.find(DORNIK_PATH) != std::string::npos;
    EXPECT_EQ(events(run.trace, "open").size(), kicked ? 1U : 0U) << "the check must not arm the watchdog";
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
                   "starting; the kernel does not show whether the watchdog is running: if an earlier run left it "
                   "armed, it resets the board one timeout after that run's last keep-alive\n"},
        sysfs_case{"a_minimum_above_one", {}, shows("min_timeout", "5"), "3", "1", 1, outside("3", "3", "5 to 65535")},
        sysfs_case{"the_minimum", {}, shows("min_timeout", "5"), "5", "1", 0, ""},
        sysfs_case{"no_maximum_still_the_kernels_limit",
                   {"--timeout-policy", "clamp:5:20"},
                   "",
                   "4294968",
                   "10",
                   1,
                   refused("watchdog timeout 4294968 s is above what the kernel takes (4294967 s)")},
        sysfs_case{"no_range_the_present_timeout", {}, no_range, "60", "10", 0, ""},
        sysfs_case{"no_range_the_present_timeout_with_leading_zeros", {}, no_range, "060", "10", 0, ""},
        sysfs_case{"no_range_another_timeout", {}, no_range, "30", "10", 1, refused(only_the_present)},
        sysfs_case{"only_the_maximum_missing",
                   {},
                   "rm /sys/class/watchdog/watchdog0/max_timeout; ",
                   "30",
                   "10",
                   1,
                   refused(only_the_present)},
        // A restart after a run: refusing would reset the board as surely as the driver refusing.
        sysfs_case{"no_range_another_timeout_while_running",
                   {},
                   no_range + running,
                   "30",
                   "10",
                   0,
                   "velnor_ini: /sys/class/watchdog/watchdog0 publishes no timeout range; the watchdog is running at "
                   "60 s, so the driver's answer to 30 s decides (a refusal resets the board, as a refused start "
                   "would)\n"},
        sysfs_case{"no_sysfs",
                   {},
                   no_sysfs,
                   "30",
                   "10",
                   0,
                   "velnor_ini: /sys/class/watchdog/watchdog0 shows no timeout range (a kernel without watchdog "
                   "sysfs): the timeout 30 s is not checked before the watchdog is armed; if the driver refuses it, "
                   "the board resets one timeout of the driver's later\n"},
        sysfs_case{"refused_without_sysfs",
                   {},
                   no_sysfs,
                   "5",
                   "10",
                   1,
                   "velnor_ini: " + not_below +
                       "; not starting; the kernel does not show whether the watchdog is running: if an earlier run "
                       "left it armed, it resets the board one timeout after that run's last keep-alive\n"},
        sysfs_case{"refused_while_running",
                   {},
                   running,
                   "5",
                   "10",
                   1,
                   running_refusal(not_below, "within 60 s of its last keep-alive")},
        sysfs_case{"refused_while_running_with_the_time_left",
                   {},
                   running + shows("timeleft", "42"),
                   "5",
                   "10",
                   1,
                   running_refusal(not_below, "in 42 s")}),
    case_name{});

}  // namespace
