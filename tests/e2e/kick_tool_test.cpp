// dornik on the simulated board.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct kick_case {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> arguments;
    int status;
    std::string message;
    std::string keepalive_result;
    std::string flush_result;  // the close, or the end of the process after a refused keep-alive
};

class kick_tool : public ::testing::TestWithParam<kick_case> {};

// Runs the tool once per case and checks both sides: what its caller sees, and what the device
// receives in the trace.
TEST_P(kick_tool, sends_one_keepalive_and_reports_only_failures)
{
    SKIP_WITHOUT_SIMULATOR();
    const kick_case& c = GetParam();
    const scratch_directory scratch;
    std::vector<std::string> command{DORNIK_PATH};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const board_run run = run_on_board(scratch, c.options, command, {{}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, c.status);
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_EQ(run.process.standard_output, "");

    std::vector<std::string> requests;
    for (const trace_event& event : program_requests(run.trace)) {
        // Dropping everything from " code=" on lets one expected list serve accepted and refused
        // keep-alives alike. An entry without that text is kept whole, because find then returns
        // npos.
        requests.push_back(event.what.substr(0, event.what.find(" code=")));
    }
    const std::vector<std::string> expected{"open result=0 timeout=60", "ioctl WDIOC_KEEPALIVE",
                                            "flush result=" + c.flush_result};
    // Comparing the whole list fixes the order and also rejects any additional request, such as
    // setting a timeout.
    EXPECT_EQ(requests, expected);
    const std::vector<trace_event> kicks = events(run.trace, "ioctl WDIOC_KEEPALIVE");
    ASSERT_EQ(kicks.size(), 1U);
    // The result was cut off above, so it is checked here on the full trace text.
    EXPECT_NE(kicks[0].what.find("result=" + c.keepalive_result), std::string::npos) << kicks[0].what;
    // Never the magic character: the watchdog keeps running after the release.
    EXPECT_TRUE(events(run.trace, "write").empty());
    const std::vector<trace_event> releases = events(run.trace, "release");
    // After a refused keep-alive the tool returns without closing the device, yet the end of the
    // process closes the descriptor, so one release is expected in every case.
    ASSERT_EQ(releases.size(), 1U);
    EXPECT_EQ(releases[0].what, "release watchdog=running");
}

// main returns -1 on failure, and the exit status keeps only the low eight bits, hence 255. In the
// second case "--help" follows another argument and is not answered as a request for information:
// the kick still goes out and nothing is printed.
INSTANTIATE_TEST_SUITE_P(
    cases, kick_tool,
    ::testing::Values(
        kick_case{"success", {}, {}, 0, "", "0", "0"},
        kick_case{"arguments_ignored", {}, {"30", "--help", ""}, 0, "", "0", "0"},
        kick_case{
            "keepalive_refused", {"--refuse-keepalive-from", "1"}, {}, 255, "Kick watchdog failed!\r\n", "-EIO", "0"},
        kick_case{"close_fails", {"--fail-close"}, {}, 255, "Failed to close watchdog device.", "0", "-EIO"}),
    case_name{});

// While a supervisor holds the node, neither the kick tool nor a second
// supervisor can open it, and the first supervisor goes on undisturbed.
TEST(kick_tool, and_a_second_supervisor_fail_to_open_while_a_supervisor_runs)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // The foreground commands leave $! unchanged, so the final kill still reaches the first
    // supervisor. The 1.5-second sleep outlasts its one-second interval, leaving time for another
    // keep-alive after the refused opens.
    const std::string script = "\"$0\" 30 1 >/dev/null & "
                               "while ! grep -q alivei watchdog.log 2>/dev/null; do sleep 0.05; done; "
                               "\"$1\"; echo \"kick=$?\"; "
                               "\"$0\" 30 1; echo \"second=$?\"; "
                               "sleep 1.5; kill $!";
    const board_run run = run_on_board(scratch, {}, {"/bin/sh", "-c", script, VELNOR_INI_PATH, DORNIK_PATH},
                                       {{{"MYHOME", scratch.path()}}, {}, scratch.path()});
    EXPECT_EQ(run.process.standard_output, "kick=255\nsecond=255\n");
    EXPECT_EQ(run.process.standard_error, "Open watchdog device failed!\r\nOpen watchdog device failed!\r\n");
    const std::vector<trace_event> opens = events(run.trace, "open");
    // The script fixes the order: index 0 is the first supervisor, 1 the kick tool and 2 the
    // second supervisor. The indexes used below rely on it.
    ASSERT_EQ(opens.size(), 3U);
    EXPECT_EQ(opens[1].what.rfind("open result=-EBUSY", 0), 0U) << opens[1].what;
    EXPECT_EQ(opens[2].what.rfind("open result=-EBUSY", 0), 0U) << opens[2].what;
    // The first supervisor kept kicking after the refused opens.
    int later_kicks = 0;
    for (const trace_event& event : events(run.trace, "ioctl WDIOC_KEEPALIVE")) {
        // Counts a keep-alive only if it comes from the first supervisor's process and is later
        // than the last refused open; earlier ones would prove nothing about being undisturbed.
        later_kicks += event.pid == opens[0].pid && event.seconds > opens[2].seconds ? 1 : 0;
    }
    EXPECT_GE(later_kicks, 1);
}

}  // namespace
