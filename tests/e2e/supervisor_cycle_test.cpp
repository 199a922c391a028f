// velnor_ini's supervision cycle on the simulated board: the alive lines, the
// heartbeat log and the keep-alives, and how the settings shape them.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lets the driver refuse the keep-alive numbered N, so that the supervisor completes N - 1 cycles
// and then ends by itself. What follows the arming report on standard output is split into alive
// lines; alive_stamp checks a line against the expected host label and sensor text and yields its
// time stamp, which is then looked for in watchdog.log. The table-driven tests vary the interval,
// MYHOME, HOSTNAME and the sensor files one at a time. The last two tests change a sensor file
// during the run and use the log's length to tell how far the cycle has come.
TEST(supervisor_cycle, writes_one_alive_line_and_one_log_line_per_accepted_keepalive)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {"--refuse-keepalive-from", "4"}, supervisor_command({"30", "0"}),
                                       {{{"HOSTNAME", "node1"}, {"MYHOME", scratch.path()}}, {}, scratch.path()});
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 255);
    EXPECT_EQ(run.process.standard_error, "Kick watchdog failed!\r\n");

    // Standard output is a pipe here: the lines were still buffered at the
    // refused keep-alive, and the exit wrote them out.
    const std::string& out = run.process.standard_output;
    // The report must be a prefix before its length is cut off. ASSERT stops the test here, since
    // the substr below would otherwise split unrelated text or throw on output shorter than the
    // report.
    ASSERT_EQ(out.rfind(arming_report, 0), 0U) << out;
    const std::vector<std::string> alive = split_lines(out.substr(arming_report.size()), "\r\n");
    const std::vector<std::string> logged = split_lines(scratch.read_file("watchdog.log"), "\n");
    // Four keep-alives are sent but only three accepted, and the refused one leaves no line in
    // either place. The equal counts also make logged[i] valid in the loop.
    ASSERT_EQ(alive.size(), 3U) << out;
    ASSERT_EQ(logged.size(), 3U);
    for (std::size_t i = 0; i < alive.size(); ++i) {
        const std::optional<std::string> stamp = alive_stamp(alive[i], "node1", nominal_sensors);
        ASSERT_TRUE(stamp.has_value()) << alive[i];
        EXPECT_EQ(logged[i], "alivei(node1): " + *stamp + " \n") << "the same stamp in both";
    }

    const std::vector<trace_event> kicks = events(run.trace, "ioctl WDIOC_KEEPALIVE");
    ASSERT_EQ(kicks.size(), 4U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(kicks[i].what.find("result=0"), std::string::npos) << kicks[i].what;
    }
    EXPECT_NE(kicks[3].what.find("result=-EIO"), std::string::npos) << kicks[3].what;
}

// Holds the values in force, in seconds, after defaults and parsing: with no arguments they are 60
// and 10.
struct interval_case {
    std::string name;
    std::vector<std::string> arguments;
    int timeout;
    double interval;
};

class supervisor_interval : public ::testing::TestWithParam<interval_case> {};

// The first keep-alive comes one interval after the arming, never before.
TEST_P(supervisor_interval, sleeps_the_interval_before_the_first_keepalive)
{
    SKIP_WITHOUT_SIMULATOR();
    const interval_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {"--refuse-keepalive-from", "1"}, supervisor_command(c.arguments),
                                       {{}, {}, scratch.path()});
    const std::vector<trace_event> set = events(run.trace, "ioctl WDIOC_SETTIMEOUT");
    const std::vector<trace_event> queries = events(run.trace, "ioctl WDIOC_GETSUPPORT");
    const std::vector<trace_event> kicks = events(run.trace, "ioctl WDIOC_KEEPALIVE");
    // The counts are asserted first because the subtraction below indexes the second query and the
    // first keep-alive.
    ASSERT_EQ(set.size(), 1U);
    ASSERT_EQ(queries.size(), 2U);
    ASSERT_EQ(kicks.size(), 1U);
    EXPECT_NE(set[0].what.find(" in=" + std::to_string(c.timeout) + " "), std::string::npos) << set[0].what;
    // The second support query is the last request before the sleep, so the gap from it to the
    // keep-alive, in the trace's own times, is the sleep without the program's start-up.
    const double slept = kicks[0].seconds - queries[1].seconds;
    // The lower bound is tight and the upper one loose: waking early breaks the rule, while a busy
    // machine may wake the process late. An interval of 10 passes from 9.99 up to, but not
    // including, 12 seconds.
    EXPECT_GE(slept, c.interval - 0.01);
    EXPECT_LT(slept, c.interval + 2.0);
}

// An interval without digits reads as 0, so "x" kicks at once like "0" and does not fall back to
// the default of 10. The two cases that use the default really wait those 10 seconds.
INSTANTIATE_TEST_SUITE_P(cases, supervisor_interval,
                         ::testing::Values(interval_case{"no_arguments", {}, 60, 10},
                                           interval_case{"timeout_only", {"30"}, 30, 10},
                                           interval_case{"timeout_and_interval", {"120", "5"}, 120, 5},
                                           interval_case{"third_argument_ignored", {"120", "5", "7"}, 120, 5},
                                           interval_case{"zero", {"60", "0"}, 60, 0},
                                           interval_case{"no_digits", {"60", "x"}, 60, 0}),
                         case_name{});

// The environment is a function because the table is built before a test has its scratch
// directory; the test calls it once the path exists.
struct home_case {
    std::string name;
    std::function<child_environment(const scratch_directory&)> environment;
    std::string earlier;  // what watchdog.log in the scratch directory holds before the run
    bool logged;          // whether the scratch directory's watchdog.log gets the lines
};

class supervisor_home : public ::testing::TestWithParam<home_case> {};

TEST_P(supervisor_home, places_the_heartbeat_log_or_runs_on_without_it)
{
    SKIP_WITHOUT_SIMULATOR();
    const home_case& c = GetParam();
    const scratch_directory scratch;
    // An empty text means no file at all, so those cases also check that the supervisor creates
    // the log.
    if (!c.earlier.empty()) {
        scratch.write_file("watchdog.log", c.earlier);
    }
    child_environment environment = c.environment(scratch);
    // Set for every case so that the label in the lines is known, whatever environment the tests
    // are started in.
    environment.set["HOSTNAME"] = "node1";
    const board_run run =
        run_on_board(scratch, {"--refuse-keepalive-from", "3"}, supervisor_command({"30", "0"}), environment);

    const std::string& out = run.process.standard_output;
    const std::string open_failure = "Error! opening watchog.log file\n";
    // Without a log, the message must stand between the arming report and the first alive line. It
    // is compared byte for byte, spelling included.
    const std::string before_lines = c.logged ? arming_report : arming_report + open_failure;
    ASSERT_EQ(out.rfind(before_lines, 0), 0U) << out;
    const std::vector<std::string> alive = split_lines(out.substr(before_lines.size()), "\r\n");
    EXPECT_EQ(alive.size(), 2U) << "the cycle goes on with or without the log";

    // The unlogged cases run with the scratch directory as working directory, so a log found there
    // would mean that an unusable MYHOME had been replaced by the working directory.
    if (!c.logged) {
        EXPECT_FALSE(std::filesystem::exists(scratch.file("watchdog.log")));
        return;
    }
    const std::string log = scratch.read_file("watchdog.log");
    // The earlier text must still be at the front, and exactly the two new lines behind it. A
    // truncated log fails the first check and a rewritten one the second.
    ASSERT_EQ(log.rfind(c.earlier, 0), 0U) << "what the log held stays";
    const std::vector<std::string> lines = split_lines(log.substr(c.earlier.size()), "\n");
    ASSERT_EQ(lines.size(), 2U) << log;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<std::string> stamp = alive_stamp(alive[i], "node1", nominal_sensors);
        ASSERT_TRUE(stamp.has_value()) << alive[i];
        EXPECT_EQ(lines[i], "alivei(node1): " + *stamp + " \n");
    }
}

// The cases that set a usable MYHOME run from "/", so a log in the scratch directory can only have
// been placed by the variable. The unset case does the reverse and leaves the working directory as
// the only way there.
INSTANTIATE_TEST_SUITE_P(
    cases, supervisor_home,
    ::testing::Values(
        home_case{"unset_uses_the_working_directory",
                  [](const scratch_directory& s) {
                      return child_environment{{}, {"MYHOME"}, s.path()};
                  },
                  "", true},
        home_case{"set",
                  [](const scratch_directory& s) {
                      return child_environment{{{"MYHOME", s.path()}}, {}, "/"};
                  },
                  "", true},
        home_case{"trailing_slash",
                  [](const scratch_directory& s) {
                      return child_environment{{{"MYHOME", s.path() + "/"}}, {}, "/"};
                  },
                  "", true},
        home_case{"existing_log_appended",
                  [](const scratch_directory& s) {
                      return child_environment{{{"MYHOME", s.path()}}, {}, "/"};
                  },
                  "alivei(earlier): 2020-01-01 00:00:00 \n", true},
        home_case{"missing_directory",
                  [](const scratch_directory& s) {
                      return child_environment{{{"MYHOME", s.file("missing")}}, {}, s.path()};
                  },
                  "", false},
        home_case{"too_long",
                  [](const scratch_directory& s) {
                      // One component of 5000 characters is beyond Linux's limits for a name (255)
                      // and for a path (4096), so no such file can be opened.
                      return child_environment{{{"MYHOME", s.path() + "/" + std::string(5000, 'd')}}, {}, s.path()};
                  },
                  "", false}),
    case_name{});

// An empty MYHOME puts the log at the top of the tree; on the simulated board that
// is its private root, so the run shows the file from inside.
TEST(supervisor_home, empty_puts_the_log_at_the_root)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // The shell takes the argument after the script as "$0", which is how the supervisor's path
    // gets in without quoting. The printf runs after the supervisor has ended, inside the same
    // board, where the private root is still visible.
    const board_run run =
        run_on_board(scratch, {"--refuse-keepalive-from", "3"},
                     {"/bin/sh", "-c", "\"$0\" 30 0; printf '[%s]' \"$(cat /watchdog.log)\"", VELNOR_INI_PATH},
                     {{{"MYHOME", ""}, {"HOSTNAME", "node1"}}, {}, scratch.path()});
    // Expects two lines, for two accepted keep-alives. Command substitution drops trailing
    // newlines, so the second line ends in its space followed directly by the bracket.
    const std::regex log_shown(R"(\[alivei\(node1\): [-0-9: ]+ \nalivei\(node1\): [-0-9: ]+ \]$)");
    EXPECT_TRUE(std::regex_search(run.process.standard_output, log_shown)) << run.process.standard_output;
    // An empty MYHOME is not treated like an unset one: that would have put the log here, in the
    // working directory.
    EXPECT_FALSE(std::filesystem::exists(scratch.file("watchdog.log")));
}

// No value means that HOSTNAME is removed from the environment, which is not the same as setting
// it to an empty string.
struct host_case {
    std::string name;
    std::optional<std::string> hostname;
};

class supervisor_host : public ::testing::TestWithParam<host_case> {};

TEST_P(supervisor_host, labels_alive_and_log_lines_alike)
{
    SKIP_WITHOUT_SIMULATOR();
    const host_case& c = GetParam();
    const scratch_directory scratch;
    child_environment environment{{{"MYHOME", scratch.path()}}, {}, scratch.path()};
    std::string label;
    if (c.hostname) {
        environment.set["HOSTNAME"] = *c.hostname;
        label = *c.hostname;
    } else {
        environment.unset.emplace_back("HOSTNAME");
        // gethostname need not terminate a name it had to cut. The zeroed array and the length of
        // one less than its size keep the last byte zero, so the label is always a valid string.
        char node_name[256] = {};
        ASSERT_EQ(gethostname(node_name, sizeof node_name - 1), 0);
        label = node_name;
    }
    const board_run run =
        run_on_board(scratch, {"--refuse-keepalive-from", "2"}, supervisor_command({"30", "0"}), environment);
    const std::string& out = run.process.standard_output;
    ASSERT_EQ(out.rfind(arming_report, 0), 0U) << out;
    // The rest of the output can be passed on unsplit because the second keep-alive is refused,
    // which leaves exactly one alive line.
    const std::optional<std::string> stamp = alive_stamp(out.substr(arming_report.size()), label, nominal_sensors);
    ASSERT_TRUE(stamp.has_value()) << out;
    EXPECT_EQ(scratch.read_file("watchdog.log"), "alivei(" + label + "): " + *stamp + " \n");
}

INSTANTIATE_TEST_SUITE_P(cases, supervisor_host,
                         ::testing::Values(host_case{"set", "node7"}, host_case{"with_spaces", "rack 3 board 2"},
                                           host_case{"unset", std::nullopt}),
                         case_name{});

// The alter function receives the root of a private copy of the sensor tree and changes it before
// the board starts. The sensors field is the complete text expected after that.
struct sensor_case {
    std::string name;
    std::function<void(const std::string& sys)> alter;
    std::string sensors;
};

// Completed with a zone number and "/temp"; the number is also the position in the list of
// temperatures, counted from 0.
const std::string zone = "/devices/virtual/thermal/thermal_zone";
const std::string rail = "/bus/i2c/drivers/ina3221x/6-0040/iio:device0/";

// The stream is a temporary, closed at the end of the statement, so the text is already in the
// file when the board or a running supervisor next reads it.
void put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

class supervisor_sensors : public ::testing::TestWithParam<sensor_case> {};

TEST_P(supervisor_sensors, write_every_field_whatever_the_files_hold)
{
    SKIP_WITHOUT_SIMULATOR();
    const sensor_case& c = GetParam();
    const scratch_directory scratch;
    // Works on a copy, so that a removed or garbled file does not reach the other tests that use
    // the nominal fixture.
    const std::string sys = copy_of_nominal_fixture(scratch, "sys");
    c.alter(sys);
    const board_run run = run_on_board(scratch, {"--fixture", sys, "--refuse-keepalive-from", "2"},
                                       supervisor_command({"30", "0"}), {{{"HOSTNAME", "node1"}}, {}, scratch.path()});
    const std::string& out = run.process.standard_output;
    ASSERT_EQ(out.rfind(arming_report, 0), 0U) << out;
    EXPECT_TRUE(alive_stamp(out.substr(arming_report.size()), "node1", c.sensors).has_value())
        << out.substr(arming_report.size());
}

// A fault stays in its own field and the rest of the line keeps its shape. An unreadable, garbled
// or empty temperature gives nan in its place in the list. A missing or too short rail name gives
// an empty label but keeps the power, as in ":0.567W". Power is divided by 1000, so -250 becomes
// -0.250W, while 2147483648, one more than a signed 32-bit integer holds, gives nan.
INSTANTIATE_TEST_SUITE_P(
    cases, supervisor_sensors,
    ::testing::Values(
        sensor_case{"zone_missing", [](const std::string& s) { std::filesystem::remove(s + zone + "2/temp"); },
                    "Temperaturas:45.0,44.5,nan,41.0,-0.0,46.0,VIN:1.234W CPU:0.567W GPU:0.000W \r\n"},
        sensor_case{"zone_garbled", [](const std::string& s) { put(s + zone + "0/temp", "abc\n"); },
                    "Temperaturas:nan,44.5,43.2,41.0,-0.0,46.0,VIN:1.234W CPU:0.567W GPU:0.000W \r\n"},
        sensor_case{"zone_empty", [](const std::string& s) { put(s + zone + "5/temp", ""); },
                    "Temperaturas:45.0,44.5,43.2,41.0,-0.0,nan,VIN:1.234W CPU:0.567W GPU:0.000W \r\n"},
        sensor_case{"rail_name_missing",
                    [](const std::string& s) { std::filesystem::remove(s + rail + "rail_name_1"); },
                    "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:1.234W :0.567W GPU:0.000W \r\n"},
        sensor_case{"rail_name_short", [](const std::string& s) { put(s + rail + "rail_name_0", "VDD_IN\n"); },
                    "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,:1.234W CPU:0.567W GPU:0.000W \r\n"},
        sensor_case{"power_negative", [](const std::string& s) { put(s + rail + "in_power2_input", "-250\n"); },
                    "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:1.234W CPU:0.567W GPU:-0.250W \r\n"},
        sensor_case{"power_out_of_range",
                    [](const std::string& s) { put(s + rail + "in_power0_input", "2147483648\n"); },
                    "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:nanW CPU:0.567W GPU:0.000W \r\n"},
        sensor_case{"power_missing",
                    [](const std::string& s) { std::filesystem::remove(s + rail + "in_power1_input"); },
                    "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:1.234W CPU:nanW GPU:0.000W \r\n"},
        sensor_case{"no_sensors_at_all",
                    [](const std::string& s) {
                        std::filesystem::remove_all(s + "/devices");
                        std::filesystem::remove_all(s + "/bus");
                    },
                    "Temperaturas:nan,nan,nan,nan,nan,nan,:nanW :nanW :nanW \r\n"}),
    case_name{});

// The sensors are read afresh every cycle: a value changed while the supervisor
// runs shows in the lines after the change and not before.
TEST(supervisor_sensors, are_read_again_every_cycle)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    // The supervisor runs in the background at one line a second while the loop waits for two log
    // lines; until the log exists the count is taken as 0. The new value is then written during
    // the sleep before the third cycle. The final wait keeps the shell alive until the supervisor
    // has ended and written its buffered output.
    const std::string script =
        "\"$0\" 30 1 & "
        "while [ \"$(wc -l < watchdog.log 2>/dev/null || echo 0)\" -lt 2 ]; do sleep 0.05; done; "
        "echo 50000 > /sys/devices/virtual/thermal/thermal_zone0/temp; wait";
    // MYHOME and the working directory must be the same here, since the script looks for
    // watchdog.log by its bare name.
    const board_run run =
        run_on_board(scratch, {"--refuse-keepalive-from", "5"}, {"/bin/sh", "-c", script, VELNOR_INI_PATH},
                     {{{"HOSTNAME", "node1"}, {"MYHOME", scratch.path()}}, {}, scratch.path()});
    const std::string& out = run.process.standard_output;
    ASSERT_EQ(out.rfind(arming_report, 0), 0U) << out;
    const std::vector<std::string> alive = split_lines(out.substr(arming_report.size()), "\r\n");
    ASSERT_EQ(alive.size(), 4U) << out;
    // Swaps only the first temperature, 50000 shown as 50.0, and keeps the rest of the nominal
    // text, so a change in any other field fails too.
    const std::string changed = "Temperaturas:50.0" + nominal_sensors.substr(std::string("Temperaturas:45.0").size());
    // The second line is not checked because its log entry triggers the change. The first is
    // surely from before it, and the third and fourth from after.
    EXPECT_TRUE(alive_stamp(alive[0], "node1", nominal_sensors).has_value()) << alive[0];
    EXPECT_TRUE(alive_stamp(alive[2], "node1", changed).has_value()) << alive[2];
    EXPECT_TRUE(alive_stamp(alive[3], "node1", changed).has_value()) << alive[3];
}

// With the fixture shown live, a file changed from outside the board while the
// supervisor runs shows in the next lines.
TEST(supervisor_sensors, follow_live_changes_made_from_outside)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string sys = copy_of_nominal_fixture(scratch, "sys");
    // run_on_board returns only when the run is over, so it goes to another thread and leaves this
    // one free to edit the fixture meanwhile. The captured scratch and sys are declared before the
    // future, and so outlive it.
    auto running = std::async(std::launch::async, [&] {
        return run_on_board(scratch, {"--fixture", sys, "--live-sensors", "--refuse-keepalive-from", "5"},
                            supervisor_command({"30", "1"}),
                            {{{"HOSTNAME", "node1"}, {"MYHOME", scratch.path()}}, {}, scratch.path()});
    });
    // Bounds the wait, so that a supervisor that never logs leads to failed checks below and not
    // to an endless loop.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (split_lines(scratch.read_file("watchdog.log"), "\n").size() < 2 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(20ms);
    }
    // Written outside the board into the copied tree, which the board shows live; the run must
    // pick it up without a restart.
    put(sys + rail + "in_power1_input", "4321\n");
    const board_run run = running.get();

    const std::string& out = run.process.standard_output;
    ASSERT_EQ(out.rfind(arming_report, 0), 0U) << out;
    const std::vector<std::string> alive = split_lines(out.substr(arming_report.size()), "\r\n");
    ASSERT_EQ(alive.size(), 4U) << out;
    std::string changed = nominal_sensors;
    // The replaced text "CPU:0.567W" is 10 characters long, and the raw value 4321 shows as
    // 4.321W.
    changed.replace(changed.find("CPU:0.567W"), 10, "CPU:4.321W");
    // Only the two ends are checked: the first line precedes the change, and the last leaves the
    // most time for it to be seen. The lines between depend on when the polling noticed the second
    // log entry.
    EXPECT_TRUE(alive_stamp(alive[0], "node1", nominal_sensors).has_value()) << alive[0];
    EXPECT_TRUE(alive_stamp(alive[3], "node1", changed).has_value()) << alive[3];
}

}  // namespace
