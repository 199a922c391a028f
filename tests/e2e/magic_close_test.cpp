// A magic close character left with an idle watchdog by an earlier client, and
// the supervisor unit's arming step, which forgets it before the supervisor
// opens the device.

#include "expected_lines.h"
#include "simulated_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Stops the watchdog, then sends the magic character, and closes: what systemd
// does when its runtime watchdog is turned off. WDIOC_SETOPTIONS, WDIOS_DISABLECARD.
// The arming step with the package's settings, and in the supervisor's place
// a program that does nothing: what it leaves is what the supervisor would find.
const std::string arming = std::string(VELNOR_SERVICE_PATH) + " arm '' '' /bin/true";

const std::string disarm_like_systemd =
    "python3 -c 'import fcntl, os, struct; d = os.open(\"/dev/watchdog0\", os.O_WRONLY); "
    "fcntl.ioctl(d, 0x80045704, struct.pack(\"i\", 1)); os.write(d, b\"V\"); os.close(d)'";

struct magic_case {
    std::string name;
    std::string before_the_kick;
    std::string state_after_the_kick;
    std::string message;
    std::size_t
        stops;  // releases that stopped the watchdog: the disarm's, and the kick tool's where it took the character
};

class left_magic_character : public ::testing::TestWithParam<magic_case> {};

TEST_P(left_magic_character, decides_whether_a_later_release_stops_the_watchdog)
{
    SKIP_WITHOUT_SIMULATOR();
    const magic_case& c = GetParam();
    const scratch_directory scratch;
    const std::string attributes = "/sys/class/watchdog/watchdog0";
    // Releases reach the driver a moment after close returns.
    const std::string script = disarm_like_systemd + "; sleep 0.3; cat " + attributes + "/status; " +
                               c.before_the_kick + "; sleep 0.3; " + DORNIK_PATH + "; sleep 0.3; cat " + attributes +
                               "/state";
    const board_run run = run_on_board(scratch, {}, {"sh", "-c", script}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 0) << run.process.standard_error;
    // Started by the open, so pinged; the magic character pending.
    EXPECT_EQ(run.process.standard_output, "0x8300\n" + c.state_after_the_kick + "\n");
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_EQ(events(run.trace, "release watchdog=stopped").size(), c.stops)
        << "the forgetting stops nothing: a watchdog that the firmware started reads idle too";
}

INSTANTIATE_TEST_SUITE_P(cases, left_magic_character,
                         ::testing::Values(magic_case{"stops_the_kick_tools_watchdog", "true", "inactive", "", 2},
                                           magic_case{"forgotten_by_the_arming", arming, "active",
                                                      expected_line("forgot_magic_close") + "\n", 1}),
                         case_name{});

// A kernel that shows no status: whatever was left is forgotten all the same.
TEST(left_magic_character, is_forgotten_where_the_status_cannot_be_read)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string attributes = "/sys/class/watchdog/watchdog0";
    const std::string script = disarm_like_systemd + "; sleep 0.3; rm " + attributes + "/status; " + arming +
                               "; sleep 0.3; " + DORNIK_PATH + "; sleep 0.3; cat " + attributes + "/state";
    const board_run run = run_on_board(scratch, {}, {"sh", "-c", script}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 0) << run.process.standard_error;
    EXPECT_EQ(run.process.standard_output, "active\n") << "the kick tool's release must leave it running";
    EXPECT_EQ(run.process.standard_error, "") << "nothing showed it pending";
}

// A kernel that shows no state has nothing of it looked for: the arming does
// not open the node for it.
TEST(left_magic_character, is_not_looked_for_where_the_state_cannot_be_read)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string script = "rm /sys/class/watchdog/watchdog0/state; " + arming;
    const board_run run = run_on_board(scratch, {}, {"sh", "-c", script}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 0);
    EXPECT_EQ(run.process.standard_error, "");
    EXPECT_TRUE(events(run.trace, "open").empty());
}

// One that cannot be forgotten (the node cannot be opened) is said, and the
// start goes on: an armed watchdog with it pending protects more than none.
TEST(left_magic_character, that_cannot_be_forgotten_does_not_fail_the_start)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string status = "/sys/class/watchdog/watchdog0/status";
    const std::string script =
        "printf '0x100\\n' > " + status + ".staged && mv " + status + ".staged " + status + "; " + arming;
    const board_run run = run_on_board(scratch, {"--node", "denied"}, {"sh", "-c", script}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 0);
    EXPECT_NE(run.process.standard_error.find(
                  "velnor_ini: cannot clear the magic close character left with /dev/watchdog0: if the supervisor "
                  "dies, the watchdog may stop instead of resetting the board\n"),
              std::string::npos)
        << run.process.standard_error;
}

TEST(left_magic_character, a_running_or_clean_watchdog_is_left_alone)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string script = arming + "; sleep 0.3; " + DORNIK_PATH + "; sleep 0.3; " + arming;
    const board_run run = run_on_board(scratch, {}, {"sh", "-c", script}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 0);
    EXPECT_EQ(run.process.standard_error, "");
    EXPECT_EQ(events(run.trace, "open").size(), 1U) << "only the kick tool opens the node";
}

// Only an idle watchdog can carry a character for a later release, whatever
// the status shows: a running one is never opened, where the status is
// missing too.
TEST(left_magic_character, a_running_watchdog_without_a_status_is_left_alone)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string attributes = "/sys/class/watchdog/watchdog0";
    const std::string script = std::string(DORNIK_PATH) + "; sleep 0.3; rm " + attributes + "/status; " + arming +
                               "; sleep 0.3; cat " + attributes + "/state";
    const board_run run = run_on_board(scratch, {}, {"sh", "-c", script}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 0);
    EXPECT_EQ(run.process.standard_output, "active\n") << "the watchdog runs on";
    EXPECT_EQ(run.process.standard_error, "");
    EXPECT_EQ(events(run.trace, "open").size(), 1U) << "only the kick tool opens the node";
}

}  // namespace
