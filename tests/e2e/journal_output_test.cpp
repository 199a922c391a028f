// Standard output on a stream socket standing in for the journal: each line
// arrives as it ends when JOURNAL_STREAM names that socket, and in blocks, as
// on any pipe, when it names something else or is not set.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

enum class journal : std::uint8_t { names_the_output, names_another_file, unset };

struct journal_case {
    std::string name;
    std::vector<std::string> command;
    journal stream;
    std::string first_line;  // what must have arrived within the window; empty: nothing
};

class journal_output : public ::testing::TestWithParam<journal_case> {};

child_environment environment_for(journal stream, const scratch_directory& scratch)
{
    child_environment environment{
        {{"HOSTNAME", "node7"}, {"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()};
    if (stream == journal::names_the_output) {
        environment.journal_stream_is_output = true;
    } else if (stream == journal::names_another_file) {
        // As a service's child inherits it with its output redirected.
        environment.set["JOURNAL_STREAM"] = "1:2";
        environment.unset.clear();
    }
    return environment;
}

TEST_P(journal_output, writes_each_line_as_it_ends_only_to_the_journal)
{
    SKIP_WITHOUT_SIMULATOR();
    const journal_case& c = GetParam();
    const scratch_directory scratch;
    streaming_child program(BOARDSIM_PATH, board_arguments(scratch, {}, c.command), environment_for(c.stream, scratch),
                            output_stream::stream_socket);
    const std::string arrived = program.read_for(3500ms);
    // Nothing arriving proves nothing of a program that ended at once: it
    // must have run through the window, have said nothing on standard error,
    // and, for the supervisor, have fed the watchdog meanwhile. The simulator
    // outlives its command for a moment, so the program's own end is read
    // from the trace: only the stop below may end it.
    const std::string errors = program.stop();
    const std::vector<trace_event> trace = read_trace(scratch.file("board.trace"));
    const std::vector<trace_event> ended = events(trace, "command-exit");
    EXPECT_TRUE(ended.empty() || ended.front().seconds >= 3.0) << "the program ended within the window";
    EXPECT_EQ(errors, "");
    if (c.command[0] == VELNOR_INI_PATH) {
        EXPECT_GE(events(trace, "ioctl WDIOC_KEEPALIVE").size(), 2U);
    }
    if (c.first_line.empty()) {
        EXPECT_EQ(arrived, "") << "a block arrived early";
        return;
    }
    const std::vector<std::string> lines = split_lines(arrived, "\r\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.first_line);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << "a line arrived in parts: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, journal_output,
    ::testing::Values(
        journal_case{"supervisor_on_the_journal",
                     {VELNOR_INI_PATH, "30", "1"},
                     journal::names_the_output,
                     "Initial Watchdog timeout value: 30\r\n"},
        journal_case{
            "supervisor_with_another_files_stream", {VELNOR_INI_PATH, "30", "1"}, journal::names_another_file, ""},
        journal_case{"supervisor_without_journal", {VELNOR_INI_PATH, "30", "1"}, journal::unset, ""},
        journal_case{
            "monitor_on_the_journal", {VELNOR_PATH}, journal::names_the_output, "Entrado en velnr...node7.\r\n"},
        journal_case{"monitor_with_another_files_stream", {VELNOR_PATH}, journal::names_another_file, ""},
        journal_case{"monitor_without_journal", {VELNOR_PATH}, journal::unset, ""}),
    case_name{});

// A service stopped with SIGTERM: every line written before it is in the journal.
TEST(journal_output, keeps_every_line_of_a_supervisor_stopped_by_sigterm)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    streaming_child program(BOARDSIM_PATH, board_arguments(scratch, {}, {VELNOR_INI_PATH, "30", "1"}),
                            environment_for(journal::names_the_output, scratch), output_stream::stream_socket);
    std::string arrived = program.read_for(3500ms);
    // The simulator passes it on to the supervisor.
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    arrived += program.read_for(1000ms);
    program.stop();
    const std::vector<trace_event> kicks = events(read_trace(scratch.file("board.trace")), "ioctl WDIOC_KEEPALIVE");
    ASSERT_GE(kicks.size(), 3U);
    int alive_lines = 0;
    for (const std::string& line : split_lines(arrived, "\r\n")) {
        alive_lines += alive_stamp(line, "node7", nominal_sensors).has_value() ? 1 : 0;
    }
    // A SIGTERM between a keep-alive and the end of its line takes only that line.
    EXPECT_GE(alive_lines + 1, static_cast<int>(kicks.size()));
    EXPECT_LE(alive_lines, static_cast<int>(kicks.size()));
}

}  // namespace
