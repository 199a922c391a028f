// Nothing in these programs stops the watchdog: once its feeding ends, the board
// resets when the timeout in force has passed.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expiry, measured from the last restart of the countdown.
double expiry_delay(const std::vector<trace_event>& trace, const std::string& last_restart)
{
    const std::vector<trace_event> restarts = events(trace, last_restart);
    const std::vector<trace_event> expiries = events(trace, "expire");
    // The -1 fails the callers' lower bound of 2.0, so a run without a restart, or without exactly
    // one expiry, cannot pass as a valid delay.
    if (restarts.empty() || expiries.size() != 1) {
        return -1;
    }
    return expiries[0].seconds - restarts.back().seconds;
}

TEST(board_reset, follows_a_killed_supervisor_after_its_timeout)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // The heartbeat line is written only after an accepted keep-alive, so waiting for it ensures
    // the countdown was restarted at least once before the kill. SIGKILL cannot be caught, which
    // leaves the supervisor no chance to run any code of its own.
    const std::string script = "\"$0\" 2 1 >/dev/null & "
                               "while ! grep -q alivei watchdog.log 2>/dev/null; do sleep 0.05; done; "
                               "kill -KILL $!";
    // MYHOME and the working directory are the same, so the script's relative watchdog.log is the
    // file the supervisor appends to.
    const board_run run = run_on_board(scratch, {"--linger", "6"}, {"/bin/sh", "-c", script, VELNOR_INI_PATH},
                                       {{{"MYHOME", scratch.path()}}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 99) << "the simulator's status for a reset board";
    EXPECT_EQ(events(run.trace, "release").back().what, "release watchdog=running");
    const double delay = expiry_delay(run.trace, "ioctl WDIOC_KEEPALIVE");
    // The timeout is 2 seconds and the rest is slack: a last keep-alive at 1.0 and an expiry at
    // 3.1 give 2.1, which passes.
    EXPECT_GE(delay, 2.0);
    EXPECT_LT(delay, 3.0);
    EXPECT_EQ(events(run.trace, "reset").size(), 1U);
}

// The kick tool sets no timeout itself, so the 2 seconds measured here come from the simulator's
// option.
TEST(board_reset, follows_a_kick_on_an_idle_watchdog)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run =
        run_on_board(scratch, {"--initial-timeout", "2", "--linger", "6"}, {DORNIK_PATH}, {{}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 99);
    EXPECT_EQ(events(run.trace, "command-exit").at(0).what, "command-exit status=0") << "the kick itself succeeded";
    const double delay = expiry_delay(run.trace, "ioctl WDIOC_KEEPALIVE");
    EXPECT_GE(delay, 2.0);
    EXPECT_LT(delay, 3.0);
}

// While the supervisor runs, its keep-alives hold the reset off well past the timeout.
TEST(board_reset, does_not_come_while_the_supervisor_feeds_the_watchdog)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // With one second slept before each keep-alive, the sixth is refused after about 6 seconds,
    // three times the timeout. The 4.0 below therefore still proves two full timeouts survived.
    const board_run run = run_on_board(scratch, {"--refuse-keepalive-from", "6"}, {VELNOR_INI_PATH, "2", "1"},
                                       {{{"MYHOME", scratch.path()}}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 255) << "ended by the refused keep-alive, not by a reset";
    EXPECT_TRUE(events(run.trace, "expire").empty());
    EXPECT_GE(events(run.trace, "command-exit").at(0).seconds, 4.0);
}

}  // namespace
