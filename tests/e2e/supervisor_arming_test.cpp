// velnor_ini's arming sequence on the simulated board: what it asks of the driver,
// what it reports, and each way it can fail before the first cycle.

#include "expected_lines.h"
#include "simulated_board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Every run here ends at the first keep-alive, refused, so it takes no time.
const std::vector<std::string> end_at_first_kick{"--refuse-keepalive-from", "1"};

// Takes the first list by value, so a shared constant such as end_at_first_kick stays as it is for
// the next test. The words of the second list follow those of the first: with(end_at_first_kick,
// {"--options", "0x81"}) gives "--refuse-keepalive-from", "1", "--options", "0x81".
std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// One start of the supervisor against one timeout policy of the simulated driver. An empty granted
// also picks the branch of the test that expects the start to end at the refusal.
struct timeout_case {
    std::string name;
    // The simulator's rule for a requested timeout: of 30, "round:8" makes 32 and "clamp:1:20"
    // makes 20.
    std::string policy;
    std::vector<std::string> arguments;
    std::string sent;     // the value the driver was asked for
    std::string granted;  // the timeout in force, or empty when refused
};

class supervisor_timeout : public ::testing::TestWithParam<timeout_case> {};

TEST_P(supervisor_timeout, reports_what_the_driver_set_or_fails)
{
    SKIP_WITHOUT_SIMULATOR();
    const timeout_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, with(end_at_first_kick, {"--timeout-policy", c.policy}),
                                       supervisor_command(c.arguments), {{}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    // The supervisor returns -1 for a refused timeout and for a refused keep-alive alike, and the
    // shell's view of that is 255. The status cannot tell the two apart; the streams and the trace
    // below do.
    EXPECT_EQ(run.process.exit_status, 255);

    const std::vector<trace_event> set = events(run.trace, "ioctl WDIOC_SETTIMEOUT");
    ASSERT_EQ(set.size(), 1U);
    // The name before the value and the space after it make this a match of the whole number: a
    // request for 300 would not pass for 30.
    EXPECT_NE(set[0].what.find(" in=" + c.sent + " "), std::string::npos) << set[0].what;
    if (c.granted.empty()) {
        EXPECT_EQ(run.process.standard_error, "Set watchdog timeout value failed!\r\n");
        EXPECT_EQ(run.process.standard_output, "");
        EXPECT_TRUE(events(run.trace, "ioctl WDIOC_KEEPALIVE").empty());
        // The first query comes before the timeout is set and the second after it has been
        // reported, so a start that ends at the refusal has made exactly one.
        EXPECT_EQ(events(run.trace, "ioctl WDIOC_GETSUPPORT").size(), 1U) << "no second support query";
    } else {
        // The whole output: a cycle prints its alive line only after its keep-alive succeeded, and
        // here the first one is refused.
        EXPECT_EQ(run.process.standard_output,
                  "Initial Watchdog timeout value: " + c.granted + "\r\nLast error ? Set timeout (in seconds) \r\n");
        EXPECT_EQ(run.process.standard_error, "Kick watchdog failed!\r\n");
    }
}

// The interval of 0 skips the sleep before the first keep-alive. Text without digits reads as 0,
// and "30s" as 30. The supervisor sends 0 and -5 on as they are, and it is the driver's refusal
// that ends those starts, even under "accept".
INSTANTIATE_TEST_SUITE_P(cases, supervisor_timeout,
                         ::testing::Values(timeout_case{"accepted", "accept", {"30", "0"}, "30", "30"},
                                           timeout_case{"rounded_up", "round:8", {"30", "0"}, "30", "32"},
                                           timeout_case{"clamped", "clamp:1:20", {"30", "0"}, "30", "20"},
                                           timeout_case{"refused", "refuse", {"30", "0"}, "30", ""},
                                           timeout_case{"trailing_text", "accept", {"30s", "0"}, "30", "30"},
                                           timeout_case{"no_digits", "accept", {"abc", "0"}, "0", ""},
                                           timeout_case{"empty", "accept", {"", "0"}, "0", ""},
                                           timeout_case{"negative", "accept", {"-5", "0"}, "-5", ""},
                                           timeout_case{"clamped_up", "clamp:5:100", {"3", "0"}, "3", "5"},
                                           timeout_case{
                                               "interval_longer_than_timeout", "accept", {"1", "0"}, "1", "1"}),
                         case_name{});

// A driver that cannot set a timeout and does not tell the one it holds
// (WDIOC_GETTIMEOUT answers EOPNOTSUPP): fed every second, whatever interval
// was given, since its timeout may be as short as any. Here it holds 3 s.
TEST(supervisor_timeout, of_a_driver_that_tells_none_is_fed_every_second)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // With the given interval of 10 s, the first keep-alive would come long after the 3 s timeout
    // had run out. The 5 s of timeout(1) are longer than the 3 s, so a supervisor that fed too
    // slowly would meet the reset first.
    const board_run run = run_on_board(
        scratch, {"--timeout-policy", "fixed", "--timeout-untold", "--initial-timeout", "3", "--no-watchdog-sysfs"},
        {"timeout", "5", VELNOR_INI_PATH, "60", "10"}, {{}, {}, scratch.path()}, 30s);
    ASSERT_TRUE(run.process.exited);
    // timeout(1) exits with 124 when it had to end its command; a reset board would show as the
    // simulator's 99.
    EXPECT_EQ(run.process.exit_status, 124) << "fed until timeout(1) ended it, no reset";
    EXPECT_EQ(run.process.standard_error, expected_line("untold_timeout", 1) + "\r\n");
    // The supervisor sleeps before each keep-alive, so they fall at about 1, 2, 3 and 4 s; the one
    // due at 5 s races with the end and is not counted on.
    EXPECT_GE(events(run.trace, "ioctl WDIOC_KEEPALIVE").size(), 4U);
}

// The option bits the simulated driver claims, and the text that must follow "Last error ?" for
// them.
struct report_case {
    std::string name;
    std::string options;
    std::string report;
};

class supervisor_capability_report : public ::testing::TestWithParam<report_case> {};

TEST_P(supervisor_capability_report, decodes_the_drivers_options)
{
    SKIP_WITHOUT_SIMULATOR();
    const report_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, with(end_at_first_kick, {"--options", c.options}),
                                       supervisor_command({"30", "0"}), {{}, {}, scratch.path()});
    // The timeout line is 30 in the rows without the 0x80 bit too: it depends on how the driver
    // answers the request, not on the options it claims.
    EXPECT_EQ(run.process.standard_output, "Initial Watchdog timeout value: 30\r\nLast error ?" + c.report);
}

// A named text needs one known flag: 0x1 and 0x80 together (128 + 1) fall back to "Code: 129". The
// bits 0x100 and 31 do not disturb a named text, but alone they are shown as a code. The code is
// printed as a signed int, hence the negative number for bit 31.
INSTANTIATE_TEST_SUITE_P(cases, supervisor_capability_report,
                         ::testing::Values(report_case{"set_timeout", "0x80", " Set timeout (in seconds) \r\n"},
                                           report_case{"with_magic_close", "0x180", " Set timeout (in seconds) \r\n"},
                                           report_case{"overheat", "0x1", " Reset due to CPU overheat \r\n"},
                                           report_case{"none", "0", "Code: 0 \r\n"},
                                           report_case{"two_flags", "0x81", "Code: 129 \r\n"},
                                           report_case{"high_bit_only", "0x100", "Code: 256 \r\n"},
                                           report_case{"bit_31", "0x80000001", " Reset due to CPU overheat \r\n"},
                                           report_case{"bit_31_code", "0x80000000", "Code: -2147483648 \r\n"}),
                         case_name{});

struct support_failure_case {
    std::string name;
    // Which of the supervisor's two support queries fail, counted from 1 and separated by commas.
    std::string failing;
    // The message of the first query ends in "\n" and that of the second in "\r\n", so the text
    // also shows which one failed.
    std::string messages;  // before the refused keep-alive's
    std::string report;
};

class supervisor_support_failure : public ::testing::TestWithParam<support_failure_case> {};

TEST_P(supervisor_support_failure, is_reported_and_the_start_goes_on)
{
    SKIP_WITHOUT_SIMULATOR();
    const support_failure_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, with(end_at_first_kick, {"--fail-support", c.failing}),
                                       supervisor_command({"30", "0"}), {{}, {}, scratch.path()});
    EXPECT_EQ(run.process.standard_error, c.messages + "Kick watchdog failed!\r\n");
    EXPECT_EQ(run.process.standard_output, "Initial Watchdog timeout value: 30\r\nLast error ?" + c.report);
    // The keep-alive was tried, so the start got past the failed queries and into its first cycle.
    EXPECT_EQ(events(run.trace, "ioctl WDIOC_KEEPALIVE").size(), 1U);
}

// Both queries fill the same structure, so one success is enough for the report: when the second
// fails, the options from the first still stand. When both fail, the structure is as it was
// zeroed, and the report says "Code: 0".
INSTANTIATE_TEST_SUITE_P(
    cases, supervisor_support_failure,
    ::testing::Values(
        support_failure_case{"first", "1", "Kick watchdog failed!\n", " Set timeout (in seconds) \r\n"},
        support_failure_case{"second", "2", "Kick watchdog failed!\r\n", " Set timeout (in seconds) \r\n"},
        support_failure_case{"both", "1,2", "Kick watchdog failed!\nKick watchdog failed!\r\n", "Code: 0 \r\n"}),
    case_name{});

TEST(supervisor_arming, sends_its_requests_in_order_and_nothing_else)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run =
        run_on_board(scratch, end_at_first_kick, supervisor_command({"45", "0"}), {{}, {}, scratch.path()});
    std::vector<std::string> requests;
    for (const trace_event& event : program_requests(run.trace)) {
        // Cuts the request's code and what follows it. An event without " code=" is kept whole,
        // since find then returns npos, so the open is compared with its result and timeout.
        requests.push_back(event.what.substr(0, event.what.find(" code=")));
    }
    // The open shows 60, the timeout held before the supervisor asks for its 45.
    const std::vector<std::string> expected{"open result=0 timeout=60", "ioctl WDIOC_GETSUPPORT",
                                            "ioctl WDIOC_SETTIMEOUT", "ioctl WDIOC_GETSUPPORT", "ioctl WDIOC_KEEPALIVE",
                                            // the process ends: the kernel flushes its descriptor
                                            "flush result=0"};
    EXPECT_EQ(requests, expected);
    // The magic close character can reach the driver only through a write, so the flush at the end
    // is not preceded by one.
    EXPECT_TRUE(events(run.trace, "write").empty()) << "nothing is ever written to the node";
}

TEST(supervisor_arming, refuses_a_negative_interval_before_setting_the_timeout)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {}, supervisor_command({"30", "-1"}), {{}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 255);
    EXPECT_EQ(run.process.standard_error, "Invalid kick interval!\r\n");
    EXPECT_EQ(run.process.standard_output, "");
    EXPECT_TRUE(events(run.trace, "ioctl WDIOC_SETTIMEOUT").empty());
    // The arguments are read after the first support query, so that one has been made by the time
    // the interval is refused.
    EXPECT_EQ(events(run.trace, "ioctl WDIOC_GETSUPPORT").size(), 1U);
}

// One state of the device node, met by the supervisor or by the kick tool; both must fail in the
// same way.
struct open_failure_case {
    std::string name;
    std::string node;
    std::string program;
    std::string open_result;  // as the trace shows it; empty: the node is not there to open
};

class open_failure : public ::testing::TestWithParam<open_failure_case> {};

TEST_P(open_failure, is_reported_with_status_255_and_nothing_else)
{
    SKIP_WITHOUT_SIMULATOR();
    const open_failure_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {"--node", c.node}, {c.program, "30", "1"}, {{}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 255);
    EXPECT_EQ(run.process.standard_error, "Open watchdog device failed!\r\n");
    EXPECT_EQ(run.process.standard_output, "");
    EXPECT_FALSE(std::filesystem::exists(scratch.file("watchdog.log")));

    // The program under test failed to open the node, so an open that succeeded is some other
    // process's and is left out.
    std::vector<trace_event> refused;
    for (const trace_event& event : events(run.trace, "open")) {
        if (event.what.rfind("open result=0 ", 0) != 0) {
            refused.push_back(event);
        }
    }
    if (c.open_result.empty()) {
        EXPECT_TRUE(refused.empty());
        return;
    }
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_EQ(refused[0].what.rfind("open result=" + c.open_result + " ", 0), 0U) << refused[0].what;
    // The refused open gives the program's pid. Without a descriptor it has nothing to query, feed
    // or close, so every event under that pid must be an open.
    for (const trace_event& event : run.trace) {
        if (event.pid == refused[0].pid) {
            EXPECT_EQ(event.what.rfind("open", 0), 0U) << "after a failed open: " << event.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, open_failure,
                         ::testing::Values(open_failure_case{"supervisor_node_missing", "missing", VELNOR_INI_PATH, ""},
                                           open_failure_case{"supervisor_node_denied", "denied", VELNOR_INI_PATH,
                                                             "-EACCES"},
                                           open_failure_case{"supervisor_node_held", "held", VELNOR_INI_PATH, "-EBUSY"},
                                           open_failure_case{"kick_node_missing", "missing", DORNIK_PATH, ""},
                                           open_failure_case{"kick_node_denied", "denied", DORNIK_PATH, "-EACCES"},
                                           open_failure_case{"kick_node_held", "held", DORNIK_PATH, "-EBUSY"}),
                         case_name{});

}  // namespace
