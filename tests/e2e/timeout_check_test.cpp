// The supervisor unit's check of its timeout, before the device is opened,
// against the range the simulated driver declares in its class directory.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct check_case {
    std::string name;
    std::vector<std::string> options;
    std::string timeout;
    int status;
    std::string message;  // on standard error
};

class timeout_check : public ::testing::TestWithParam<check_case> {};

TEST_P(timeout_check, refuses_what_the_driver_declares_it_cannot_take_without_opening_it)
{
    SKIP_WITHOUT_SIMULATOR();
    const check_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, c.options, {"sh", CHECK_TIMEOUT_SCRIPT, c.timeout}, {}, 10s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, c.status);
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_EQ(run.process.standard_output, "");
    EXPECT_TRUE(events(run.trace, "open").empty()) << "the check must not arm the watchdog";
}

std::string refused(const std::string& given, const std::string& read, const std::string& range)
{
    return "velnor_ini: watchdog timeout '" + given + "' (" + read +
           " s) is outside what the driver of /dev/watchdog0 takes (" + range +
           " s); not starting, the watchdog is not armed\n";
}

INSTANTIATE_TEST_SUITE_P(
    cases, timeout_check,
    ::testing::Values(
        check_case{"inside", {}, "60", 0, ""}, check_case{"the_maximum", {}, "65535", 0, ""},
        check_case{"above", {}, "65536", 1, refused("65536", "65536", "1 to 65535")},
        check_case{"zero", {}, "0", 1, refused("0", "0", "1 to 65535")},
        check_case{"no_digits_is_zero", {}, "abc", 1, refused("abc", "0", "1 to 65535")},
        check_case{"trailing_text_as_the_supervisor_reads_it", {}, "30s", 0, ""},
        check_case{"negative", {}, "-5", 1, refused("-5", "-5", "1 to 65535")},
        check_case{"far_beyond_any_driver", {}, "99999999999", 1, refused("99999999999", "99999999999", "1 to 65535")},
        check_case{
            "rounding_driver", {"--timeout-policy", "round:8"}, "65530", 1, refused("65530", "65530", "1 to 65528")},
        check_case{"clamping_driver_declares_no_maximum", {"--timeout-policy", "clamp:5:20"}, "3000", 0, ""}),
    case_name{});

TEST(timeout_check, lets_the_start_go_on_where_the_range_cannot_be_read)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // With live sensors /sys is the fixture itself, without a watchdog class directory.
    const board_run run = run_on_board(scratch, {"--fixture", NOMINAL_FIXTURE_DIR, "--live-sensors"},
                                       {"sh", CHECK_TIMEOUT_SCRIPT, "60"}, {}, 10s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 0);
    EXPECT_EQ(run.process.standard_error, "velnor_ini: /sys/class/watchdog/watchdog0/min_timeout and max_timeout "
                                          "cannot be read; the timeout 60 is not checked\n");
}

}  // namespace
