// The simulated board's watchdog against the kernel's interface: the watchdog
// probe's transcript, the same one the emulated machine's drivers must print,
// and clients written by others (util-linux wdctl, busybox watchdog).

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs watchdog clients on the simulated board and judges each by its exit status, its output and
// the trace of events the board recorded. Each test skips without the simulator, takes a scratch
// directory, calls run_on_board and requires that the process exited before looking further. The
// probe's test fills the placeholders of a stored transcript through replace_all and compares it
// with the output. The client tests look for expected text and count trace events instead.
void replace_all(std::string& text, const std::string& field, const std::string& value)
{
    // The search resumes behind the inserted value, so a value that contains its own field name
    // cannot loop forever.
    for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size())) {
        text.replace(at, field.size(), value);
    }
}

struct probe_case {
    std::string name;
    std::vector<std::string> options;
    // The driver's own lines of the transcript.
    std::string identity;
    // Compared as text with what the probe prints through 0x%x, so it needs the prefix and
    // lower-case digits.
    std::string options_word;
    std::string default_timeout;
    std::string max_timeout;
};

class watchdog_probe : public ::testing::TestWithParam<probe_case> {};

TEST_P(watchdog_probe, prints_the_kernels_transcript_and_resets_one_timeout_after_the_last_write)
{
    SKIP_WITHOUT_SIMULATOR();
    const probe_case& c = GetParam();
    const scratch_directory scratch;
    std::vector<std::string> options = c.options;
    // The probe returns right after its last write while the reset is due 3 s later, so the run
    // has to outlast its client.
    options.insert(options.end(), {"--linger", "10"});
    const board_run run =
        run_on_board(scratch, options, {WATCHDOG_PROBE_PATH, "/dev/watchdog0", "/sys/class/watchdog/watchdog0"});
    ASSERT_TRUE(run.process.exited);
    // The probe itself returns only 0, 1 or 2, so 99 cannot come from it.
    EXPECT_EQ(run.process.exit_status, 99) << "the board must reset";

    std::string expected = read_whole_file(PROBE_TRANSCRIPT);
    ASSERT_FALSE(expected.empty());
    replace_all(expected, "{identity}", c.identity);
    replace_all(expected, "{options}", c.options_word);
    replace_all(expected, "{default_timeout}", c.default_timeout);
    replace_all(expected, "{min_timeout}", "1");
    replace_all(expected, "{max_timeout}", c.max_timeout);
    EXPECT_EQ(split_lines(run.process.standard_output, "\n"), split_lines(expected, "\n"));
    // The 3 s are the timeout the probe sets last, not the case's default of 60 or 30.
    EXPECT_EQ(run.process.standard_error, "boardsim: the watchdog expired (timeout 3 s): board reset\n");

    const std::vector<trace_event> writes = events(run.trace, "write");
    const std::vector<trace_event> resets = events(run.trace, "reset");
    // back() and resets[0] below need non-empty vectors, hence assertions that end the test.
    ASSERT_FALSE(writes.empty());
    ASSERT_EQ(resets.size(), 1U);
    // The probe sets the timeout, sleeps 1.5 s and then writes. A reset counted from the setting
    // would come about 1.5 s after the write, far outside the tolerance of 0.1 s.
    EXPECT_NEAR(resets[0].seconds - writes.back().seconds, 3.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    drivers, watchdog_probe,
    ::testing::Values(probe_case{"default_board_as_softdog", {}, "Software Watchdog", "0x8180", "60", "65535"},
                      probe_case{"driver_of_its_own",
                                 {"--identity", "i6300ESB timer", "--initial-timeout", "30"},
                                 "i6300ESB timer",
                                 "0x8180",
                                 "30",
                                 "65535"}),
    case_name{});

TEST(watchdog_clients, wdctl_shows_the_timeouts_and_state_a_kernel_gives)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // 45 differs from the default of 60, so the timeout shown proves that the option reached the
    // client.
    const board_run run = run_on_board(scratch, {"--initial-timeout", "45"}, {"wdctl", "/dev/watchdog0"});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 0) << run.process.standard_error;
    EXPECT_EQ(run.process.standard_error, "");
    const std::string& shown = run.process.standard_output;
    for (const char* line : {"Identity:      Software Watchdog [version 0]", "Timeout:       45 seconds",
                             "Pre-timeout:    0 seconds", "Pre-timeout governor: noop"}) {
        // The added newline pins the end of the line: "45 seconds" followed by more text would not
        // match.
        EXPECT_NE(shown.find(std::string(line) + "\n"), std::string::npos) << line << " in:\n" << shown;
    }
    // It opened the node (starting the watchdog) and closed it with the magic character.
    const std::vector<trace_event> releases = events(run.trace, "release");
    ASSERT_EQ(releases.size(), 1U);
    EXPECT_EQ(releases[0].what, "release watchdog=stopped");
}

TEST(watchdog_clients, busybox_watchdog_feeds_and_stops_the_watchdog_without_an_error)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // The daemon in the foreground, ended by SIGTERM after a few feeds.
    const board_run run = run_on_board(
        scratch, {},
        {"timeout", "-s", "TERM", "2.5", "busybox", "watchdog", "-F", "-t", "1", "-T", "2", "/dev/watchdog0"}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_error, "");
    // The status after SIGTERM is left open; only the board's reset is ruled out.
    EXPECT_NE(run.process.exit_status, 99) << "the board reset";
    std::vector<std::string> refused;
    for (const trace_event& event : run.trace) {
        // A negative result marks a refused call. Collecting the events, not a count, lets a
        // failure show which calls they were.
        if (event.what.find(" result=-") != std::string::npos) {
            refused.push_back(event.what);
        }
    }
    EXPECT_EQ(refused, std::vector<std::string>{});
    EXPECT_EQ(events(run.trace, "ioctl WDIOC_SETOPTIONS").size(), 1U);
    // A feed may be a write or a keep-alive. One per second over 2.5 s leaves room for feeds near
    // 0, 1 and 2 s, so asking for two tolerates a late one.
    EXPECT_GE(events(run.trace, "write").size() + events(run.trace, "ioctl WDIOC_KEEPALIVE").size(), 2U);
    const std::vector<trace_event> releases = events(run.trace, "release");
    ASSERT_EQ(releases.size(), 1U);
    EXPECT_EQ(releases[0].what, "release watchdog=stopped");
}

}  // namespace
