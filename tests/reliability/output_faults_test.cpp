// Output that cannot be written never stops the supervisor: it keeps its
// schedule of keep-alives whatever happens to its log and its standard output.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

struct fault_case {
    std::string name;
    std::string script;  // "$0" is the supervisor
    bool log_to_full_device;
};

class output_fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(output_fault, leaves_the_keepalives_on_schedule)
{
    SKIP_WITHOUT_SIMULATOR();
    const fault_case& c = GetParam();
    const scratch_directory scratch;
    if (c.log_to_full_device) {
        // Every write to the log fails as on a full filesystem (ENOSPC).
        ASSERT_EQ(symlink("/dev/full", scratch.file("watchdog.log").c_str()), 0);
    }
    const board_run run =
        run_on_board(scratch, {"--refuse-keepalive-from", "5"}, {"/bin/sh", "-c", c.script, VELNOR_INI_PATH},
                     {{{"HOSTNAME", "node1"}, {"MYHOME", scratch.path()}}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 255) << "only the refused keep-alive ends it";
    const std::vector<trace_event> kicks = events(run.trace, "ioctl WDIOC_KEEPALIVE");
    ASSERT_EQ(kicks.size(), 5U);
    for (std::size_t i = 0; i < kicks.size(); ++i) {
        EXPECT_NE(kicks[i].what.find(i < 4 ? "result=0" : "result=-EIO"), std::string::npos) << kicks[i].what;
        if (i > 0) {
            const double gap = kicks[i].seconds - kicks[i - 1].seconds;
            EXPECT_GE(gap, 0.99);
            EXPECT_LT(gap, 2.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, output_fault,
    ::testing::Values(fault_case{"log_on_a_full_filesystem", "exec \"$0\" 30 1 >/dev/null", true},
                      fault_case{"standard_output_always_full", "exec \"$0\" 30 1 >/dev/full", false},
                      fault_case{"standard_output_closed", "exec \"$0\" 30 1 >&-", false},
                      fault_case{"everything_failing", "exec \"$0\" 30 1 >/dev/full 2>/dev/full", true}),
    case_name{});

}  // namespace
