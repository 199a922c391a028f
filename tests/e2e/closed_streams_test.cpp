// Started with standard streams closed, or with a reader that goes away, the
// programs never write to the watchdog device and the supervisor goes on
// feeding it; once the feeding ends the board still resets.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct closed_case {
    std::string name;
    std::vector<std::string> options;
    std::string script;  // "$0" is the supervisor, "$1" the kick tool
    int status;          // the simulator's: 99 for a reset board
    std::string output;  // the script's own standard output
};

class closed_streams : public ::testing::TestWithParam<closed_case> {};

TEST_P(closed_streams, never_make_the_device_a_standard_stream)
{
    SKIP_WITHOUT_SIMULATOR();
    const closed_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, c.options, {"/bin/sh", "-c", c.script, VELNOR_INI_PATH, DORNIK_PATH},
                                       {{{"MYHOME", scratch.path()}}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, c.status);
    EXPECT_EQ(run.process.standard_output, c.output);
    for (const trace_event& event : events(run.trace, "write")) {
        ADD_FAILURE() << "written to the device: " << event.what;
    }
    // Nor does the telemetry go into the heartbeat log, which would otherwise
    // take the first free descriptor.
    for (const std::string& line : split_lines(read_whole_file(scratch.file("watchdog.log")), "\n")) {
        ASSERT_EQ(line.rfind("alivei(", 0), 0U) << "in the heartbeat log: " << line;
    }
    const std::vector<trace_event> releases = events(run.trace, "release");
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(releases.back().what, "release watchdog=running");
}

// Back-to-back cycles fill the output buffer within moments, so that it is
// written out (to the device, were that its descriptor) before the kill.
const std::string killed_after_many_lines = " & while [ \"$(wc -l < watchdog.log 2>/dev/null || echo 0)\" -lt 300 ]; "
                                            "do sleep 0.05; done; kill -KILL $!";

INSTANTIATE_TEST_SUITE_P(
    cases, closed_streams,
    ::testing::Values(
        closed_case{"supervisor_output_closed", {"--linger", "6"}, "\"$0\" 2 0 >&-" + killed_after_many_lines, 99, ""},
        closed_case{
            "supervisor_all_closed", {"--linger", "6"}, "\"$0\" 2 0 <&- >&- 2>&-" + killed_after_many_lines, 99, ""},
        // Its message would go to the device.
        closed_case{"kick_error_closed_refused",
                    {"--refuse-keepalive-from", "1"},
                    "\"$1\" 2>&-; echo \"kick=$?\"",
                    0,
                    "kick=255\n"},
        closed_case{"kick_all_closed", {}, "\"$1\" <&- >&- 2>&-; echo \"kick=$?\"", 0, "kick=0\n"}),
    case_name{});

// A reader that leaves after the first lines: the supervisor is not ended by
// SIGPIPE and feeds on, until the board refuses its 1000th keep-alive.
TEST(closed_streams, a_reader_that_goes_away_leaves_the_supervisor_feeding)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string script = R"(exec 3>&1; { "$0" 30 0 3>&-; echo "supervisor=$?" >&3; } | head -c 10000 >/dev/null)";
    const board_run run = run_on_board(scratch, {"--refuse-keepalive-from", "1000"},
                                       {"/bin/sh", "-c", script, VELNOR_INI_PATH}, {{}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "supervisor=255\n") << "141 would be the end by SIGPIPE";
    EXPECT_EQ(run.process.standard_error, "Kick watchdog failed!\r\n");
    EXPECT_EQ(events(run.trace, "ioctl WDIOC_KEEPALIVE").size(), 1000U);
}

// A reader that stops reading without going away: once the pipe is full the
// next write waits, and the keep-alives with it, so the board resets a timeout
// after the last one, with the supervisor still waiting in its write.
TEST(closed_streams, a_reader_that_stops_reading_stops_the_feeding)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {}, {"/bin/sh", "-c", "\"$0\" 2 0 | sleep 30", VELNOR_INI_PATH},
                                       {{}, {}, scratch.path()}, std::chrono::seconds(20));
    ASSERT_TRUE(run.process.exited) << "the board must reset, not wait for the supervisor";
    EXPECT_EQ(run.process.exit_status, 99);
    const std::vector<trace_event> kicks = events(run.trace, "ioctl WDIOC_KEEPALIVE");
    const std::vector<trace_event> expiries = events(run.trace, "expire");
    ASSERT_FALSE(kicks.empty());
    ASSERT_EQ(expiries.size(), 1U);
    EXPECT_GE(expiries[0].seconds - kicks.back().seconds, 2.0);
    EXPECT_LT(expiries[0].seconds - kicks.back().seconds, 3.0);
}

}  // namespace
