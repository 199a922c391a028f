// The supervisor killed with SIGKILL at random points of rapid cycles: the
// heartbeat log holds whole lines, one per accepted keep-alive, or one fewer
// when the kill fell between the keep-alive and the log line. Each line is a
// single write(2), but a fatal signal may end a write to a regular file
// short where it crosses a page, so the last line may be torn; what stands
// before it is always whole, and the torn part is the start of a line.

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

    const std::regex line(R"(alivei\(node1\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \n)");
    const std::regex whole_lines(R"((alivei\(node1\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \n)*)");
    // Every line has the same length, so a torn line completed with the rest
    // of any valid line must give a valid line.
    const std::string reference = "alivei(node1): 2000-01-01 00:00:00 \n";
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
        const std::size_t last_end = log.rfind('\n');
        const std::size_t end_of_whole = last_end == std::string::npos ? 0 : last_end + 1;
        const std::string whole = log.substr(0, end_of_whole);
        const std::string torn = log.substr(end_of_whole);
        ASSERT_TRUE(std::regex_match(whole, whole_lines)) << "run " << i << " after " << delay << " s: " << log;
        if (!torn.empty()) {
            ASSERT_LT(torn.size(), reference.size()) << "run " << i << ": " << log;
            ASSERT_TRUE(std::regex_match(torn + reference.substr(torn.size()), line))
                << "run " << i << ": torn line " << torn;
        }
        // A torn line's keep-alive was accepted, so it counts as the one fewer.
        const std::size_t lines = split_lines(whole, "\n").size();
        ASSERT_TRUE(lines == accepted || lines + 1 == accepted)
            << "run " << i << ": " << lines << " lines for " << accepted << " keep-alives";
        with_lines += lines > 0 ? 1 : 0;
    }
    // The delays reach well into the cycles: most runs must have logged something.
    EXPECT_GT(with_lines, kills / 2);
}

}  // namespace
