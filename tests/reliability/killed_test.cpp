// The supervisor killed with SIGKILL at random points of rapid cycles: the
// heartbeat log holds whole lines only, one per accepted keep-alive, or one
// fewer when the kill fell between the keep-alive and the log line.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <string>

namespace {

constexpr int kills = 300;

TEST(killed_supervisor, leaves_only_whole_lines_one_per_accepted_keepalive)
{
    SKIP_WITHOUT_SIMULATOR();
    // A new seed every run, printed so that a failing run can be repeated.
    const unsigned seed = std::random_device{}();
    std::mt19937 generator(seed);
    std::printf("seed %u\n", seed);
    std::uniform_int_distribution<int> microseconds(0, 40000);

    const std::regex whole_lines(R"((alivei\(node1\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \n)*)");
    const std::string script = R"("$0" 30 0 >/dev/null & sleep "$1"; kill -KILL $!; wait $!; exit 0)";
    int with_lines = 0;
    for (int i = 0; i < kills; ++i) {
        const scratch_directory scratch;
        char delay[16];
        std::snprintf(delay, sizeof delay, "%.6f", microseconds(generator) / 1e6);
        const board_run run = run_on_board(scratch, {}, {"/bin/sh", "-c", script, VELNOR_INI_PATH, delay},
                                           {{{"HOSTNAME", "node1"}, {"MYHOME", scratch.path()}}, {}, scratch.path()});
        ASSERT_TRUE(run.process.exited) << "run " << i;
        const std::vector<trace_event> kicks = events(run.trace, "ioctl WDIOC_KEEPALIVE");
        const auto accepted =
            static_cast<std::size_t>(std::count_if(kicks.begin(), kicks.end(), [](const trace_event& e) {
                return e.what.find("result=0") != std::string::npos;
            }));
        const std::string log = scratch.read_file("watchdog.log");
        ASSERT_TRUE(std::regex_match(log, whole_lines)) << "run " << i << " after " << delay << " s: " << log;
        const std::size_t lines = split_lines(log, "\n").size();
        ASSERT_TRUE(lines == accepted || lines + 1 == accepted)
            << "run " << i << ": " << lines << " lines for " << accepted << " keep-alives";
        with_lines += lines > 0 ? 1 : 0;
    }
    // The delays reach well into the cycles: most runs must have logged something.
    EXPECT_GT(with_lines, kills / 2);
}

}  // namespace
