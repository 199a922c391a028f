// The shipped log rotation rule, run against a supervisor that holds its
// heartbeat log open in append mode.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>

namespace {

const char* const logrotate_program = "/usr/sbin/logrotate";

TEST(log_rotation, keeps_every_line_while_the_supervisor_writes_on)
{
    SKIP_WITHOUT_SIMULATOR();
    if (access(logrotate_program, X_OK) != 0) {
        GTEST_SKIP() << "logrotate is not installed";
    }
    const scratch_directory scratch;
    // The shipped rule, pointed at this test's log.
    const std::string rule = std::regex_replace(
        read_whole_file(LOGROTATE_RULE), std::regex("/var/log/velnor/watchdog.log"), scratch.file("watchdog.log"));
    scratch.write_file("rule", rule);

    const std::string script = "lines() { wc -l < watchdog.log 2>/dev/null || echo 0; }; "
                               "\"$0\" 30 1 >/dev/null & "
                               "while [ \"$(lines)\" -lt 2 ]; do sleep 0.05; done; "
                               "\"$1\" -f -s state rule || echo rotation-failed; "
                               "while [ \"$(lines)\" -lt 2 ]; do sleep 0.05; done; "
                               "kill $!";
    const board_run run = run_on_board(scratch, {}, {"/bin/sh", "-c", script, VELNOR_INI_PATH, logrotate_program},
                                       {{{"MYHOME", scratch.path()}, {"HOSTNAME", "node1"}}, {}, scratch.path()});
    EXPECT_EQ(run.process.standard_output, "");

    const std::regex whole_lines(R"((alivei\(node1\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \n)+)");
    const std::string rotated = scratch.read_file("watchdog.log.1");
    const std::string current = scratch.read_file("watchdog.log");
    EXPECT_TRUE(std::regex_match(rotated, whole_lines)) << rotated;
    // Truncated in place: the supervisor's next lines start the file again, with
    // no hole of zero bytes where the old end was.
    EXPECT_TRUE(std::regex_match(current, whole_lines)) << current;
    const std::size_t kicks = events(run.trace, "ioctl WDIOC_KEEPALIVE").size();
    const std::size_t lines = split_lines(rotated, "\n").size() + split_lines(current, "\n").size();
    // A line written between the copy and the truncation is the one the rule may lose.
    EXPECT_GE(lines + 1, kicks);
    EXPECT_LE(lines, kicks);
}

}  // namespace
