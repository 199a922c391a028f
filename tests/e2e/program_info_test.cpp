// --help and --version on the simulated board: answered without touching the
// watchdog, and only in exactly those spellings as the first argument.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the three programs on the simulated board from two tables, one for each side of the same
// rule. The first table's commands must print their text and exit 0 with no open in the driver's
// trace. The second's must reach the driver, which is set to refuse the first keep-alive, so each
// run ends at a known error. Each test takes its command from the table, runs it in a fresh
// scratch directory and compares exit status, output and trace.
struct info_case {
    std::string name;
    std::vector<std::string> command;
    std::string first_line;
};

class program_info : public ::testing::TestWithParam<info_case> {};

TEST_P(program_info, is_answered_before_the_device_is_touched)
{
    SKIP_WITHOUT_SIMULATOR();
    const info_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {}, c.command, {{}, {}, scratch.path()}, 10s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 0);
    EXPECT_EQ(run.process.standard_error, "");
    // The pieces split_lines returns keep their terminator, hence the newline added to the
    // expected text.
    EXPECT_EQ(split_lines(run.process.standard_output, "\n").front(), c.first_line + "\n");
    EXPECT_TRUE(events(run.trace, "open").empty()) << "the watchdog was opened";
    if (c.command[1] == "--help") {
        const std::string& text = run.process.standard_output;
        const std::string last = split_lines(text, "\n").back();
        EXPECT_NE(last.find("watchdog"), std::string::npos) << "one line about the watchdog last: " << text;
    } else {
        EXPECT_EQ(split_lines(run.process.standard_output, "\n").size(), 1U);
    }
    // The scratch directory is the working directory, where a supervisor that had started its
    // cycle without MYHOME would leave its log.
    EXPECT_FALSE(std::filesystem::exists(scratch.file("watchdog.log")));
}

// Extra arguments after the first change nothing: "--help 30 1" still prints the usage, and
// "--version --help" prints the version.
INSTANTIATE_TEST_SUITE_P(
    cases, program_info,
    ::testing::Values(
        info_case{"supervisor_help", {VELNOR_INI_PATH, "--help"}, "usage: velnor_ini [TIMEOUT [INTERVAL]]"},
        info_case{"supervisor_help_with_more",
                  {VELNOR_INI_PATH, "--help", "30", "1"},
                  "usage: velnor_ini [TIMEOUT [INTERVAL]]"},
        info_case{"supervisor_version", {VELNOR_INI_PATH, "--version"}, "velnor_ini " VELNOR_VERSION},
        info_case{"monitor_help", {VELNOR_PATH, "--help"}, "usage: velnor"},
        info_case{"monitor_version", {VELNOR_PATH, "--version"}, "velnor " VELNOR_VERSION},
        info_case{"kick_help", {DORNIK_PATH, "--help"}, "usage: dornik"},
        info_case{"kick_version", {DORNIK_PATH, "--version", "--help"}, "dornik " VELNOR_VERSION}),
    case_name{});

struct ordinary_case {
    std::string name;
    std::vector<std::string> command;
    int status;
    std::string error;
};

class not_an_info_request : public ::testing::TestWithParam<ordinary_case> {};

// Anything else keeps its old reading: a timeout of 0 for "-h", a kick for dornik.
TEST_P(not_an_info_request, keeps_the_ordinary_reading)
{
    SKIP_WITHOUT_SIMULATOR();
    const ordinary_case& c = GetParam();
    const scratch_directory scratch;
    // Refusing the first keep-alive gives the accepted commands an end: dornik fails at its only
    // kick, and the supervisor given "30 --help" at its first.
    const board_run run =
        run_on_board(scratch, {"--refuse-keepalive-from", "1"}, c.command, {{}, {}, scratch.path()}, 10s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, c.status);
    EXPECT_EQ(run.process.standard_error, c.error);
    EXPECT_EQ(events(run.trace, "open").size(), 1U);
}

const std::string refused_timeout = "Set watchdog timeout value failed!\r\n";

// Text without leading digits reads as 0, so "--help=1" asks for a timeout of 0 and the driver
// refuses it. As a second argument "--help" becomes an interval of 0: the timeout of 30 is
// accepted and the failure comes at the keep-alive instead.
INSTANTIATE_TEST_SUITE_P(
    cases, not_an_info_request,
    ::testing::Values(
        ordinary_case{"short_option", {VELNOR_INI_PATH, "-h"}, 255, refused_timeout},
        ordinary_case{"capitals", {VELNOR_INI_PATH, "--HELP"}, 255, refused_timeout},
        ordinary_case{"with_a_value", {VELNOR_INI_PATH, "--help=1"}, 255, refused_timeout},
        ordinary_case{"version_with_a_suffix", {VELNOR_INI_PATH, "--versions"}, 255, refused_timeout},
        ordinary_case{"second_argument", {VELNOR_INI_PATH, "30", "--help"}, 255, "Kick watchdog failed!\r\n"},
        ordinary_case{"kick_short_option", {DORNIK_PATH, "-h"}, 255, "Kick watchdog failed!\r\n"},
        ordinary_case{"kick_second_argument", {DORNIK_PATH, "1", "--version"}, 255, "Kick watchdog failed!\r\n"}),
    case_name{});

}  // namespace
