// The built programs on a machine without a watchdog device: the supervisor and
// the kick tool must fail at the open and touch nothing else; the heartbeat
// monitor, which never needs the device, must run.

#include "child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Opening a real watchdog arms it, and this machine would reset when nothing
// feeds it: with the node present these programs must not be run here.
void skip_where_a_watchdog_exists()
{
    struct stat node {};
    if (lstat("/dev/watchdog0", &node) == 0) {
        GTEST_SKIP() << "/dev/watchdog0 exists on this machine; opening it would arm its watchdog";
    }
}

// A program of the build as it is started: through the emulator in a cross build.
struct launch {
    std::string program;
    std::vector<std::string> arguments;
};

launch launched(const std::string& program, std::vector<std::string> arguments)
{
    const char* const launcher = PROGRAM_LAUNCHER;
    if (*launcher == '\0') {
        return {program, std::move(arguments)};
    }
    arguments.insert(arguments.begin(), program);
    return {std::string(launcher), std::move(arguments)};
}

struct open_failure_case {
    const char* program;
    std::vector<std::string> arguments;
};

std::ostream& operator<<(std::ostream& out, const open_failure_case& c)
{
    return out << c.program << " with " << c.arguments.size() << " arguments";
}

class without_device : public ::testing::TestWithParam<open_failure_case> {};

TEST_P(without_device, reports_the_failed_open_and_exits_255)
{
    skip_where_a_watchdog_exists();
    const open_failure_case& c = GetParam();
    const launch started = launched(c.program, c.arguments);
    const child_result result = run_to_exit(started.program, started.arguments, {}, 10s);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.standard_error, "Open watchdog device failed!\r\n");
    EXPECT_EQ(result.standard_output, "");
}

INSTANTIATE_TEST_SUITE_P(programs, without_device,
                         ::testing::Values(open_failure_case{VELNOR_INI_PATH, {}},
                                           open_failure_case{VELNOR_INI_PATH, {"30", "1"}},
                                           open_failure_case{VELNOR_INI_PATH, {"-1", "-1"}},
                                           open_failure_case{DORNIK_PATH, {}},
                                           open_failure_case{DORNIK_PATH, {"any", "arguments"}}));

TEST(heartbeat_monitor, prints_its_banner_then_an_alive_line_after_ten_seconds)
{
    const launch started = launched(VELNOR_PATH, {"30", "1"});
    streaming_child monitor(started.program, started.arguments, {{{"HOSTNAME", "node7"}}, {}, ""});

    // Nothing but the banner before the first sleep ends.
    EXPECT_EQ(monitor.read_for(3s), "Entrado en velnr...node7.\r\n");

    const std::optional<std::string> line = monitor.read_through("\r\n", 15s);
    ASSERT_TRUE(line.has_value()) << "no alive line within 18 s of the start";
    // This machine's sensors are whatever it has: each field a value or nan.
    const std::regex alive_line(R"(alive\(node7\): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  Temp:)"
                                R"(((-?\d+\.\d|nan),){6})"
                                R"(([^:\r\n]*:(-?\d+\.\d{3}|nan)W ){3}\r\n)");
    EXPECT_TRUE(std::regex_match(*line, alive_line)) << *line;
    EXPECT_EQ(monitor.stop(), "") << "the monitor never writes to standard error";
}

TEST(heartbeat_monitor, labels_with_the_node_name_when_hostname_is_unset)
{
    char node_name[256] = {};
    ASSERT_EQ(gethostname(node_name, sizeof node_name - 1), 0);
    const launch started = launched(VELNOR_PATH, {});
    streaming_child monitor(started.program, started.arguments, {{}, {"HOSTNAME"}, ""});
    EXPECT_EQ(monitor.read_for(2s), std::string("Entrado en velnr...") + node_name + ".\r\n");
}

}  // namespace
