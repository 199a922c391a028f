// velnor on the simulated board: its banner, its fixed 10-second cycle, and that
// it never touches the watchdog.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using namespace std::chrono_literals;

// The arguments 30 and 1 would give the supervisor a one-second interval; here the cycle must stay
// at ten seconds regardless.
TEST(heartbeat_monitor, prints_the_banner_then_an_alive_line_every_ten_seconds)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // On a terminal, so that each line arrives as the program ends it.
    streaming_child monitor(BOARDSIM_PATH, board_arguments(scratch, {}, {VELNOR_PATH, "30", "1"}),
                            {{{"HOSTNAME", "node7"}}, {}, scratch.path()});
    // Read after the child is launched, so the first measured gap can fall slightly short of ten
    // seconds; the 9900 ms bound allows for that.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(monitor.read_for(3s), "Entrado en velnr...node7.\r\n") << "nothing before the first sleep ends";

    // The sensor text is shared with the supervisor's line, so its "Temperaturas:" label is cut
    // off by length and "Temp:" put in its place. Quoting makes the readings match literally.
    const std::regex alive(R"(alive\(node7\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  Temp:)" +
                           regex_quoted(nominal_sensors.substr(std::string("Temperaturas:").size())));
    const std::optional<std::string> first = monitor.read_through("\r\n", 12s);
    const auto first_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::regex_match(*first, alive)) << *first;
    EXPECT_GE(first_at - started, 9900ms);

    const std::optional<std::string> second = monitor.read_through("\r\n", 12s);
    const auto second_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(std::regex_match(*second, alive)) << *second;
    EXPECT_GE(second_at - first_at, 9900ms);

    EXPECT_EQ(monitor.stop(), "");
    const std::vector<trace_event> trace = read_trace(scratch.file("board.trace"));
    // Without this check an absent trace would let the loop below pass with nothing examined.
    ASSERT_FALSE(events(trace, "start").empty()) << "no trace was written";
    for (const trace_event& event : program_requests(trace)) {
        ADD_FAILURE() << "the monitor sent the node a request: " << event.what;
    }
    // A release would mean that the node had been opened, even if no request followed.
    EXPECT_TRUE(events(trace, "release").empty());
}

}  // namespace
