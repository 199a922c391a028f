// Running a command on the simulated board and reading back what reached the
// watchdog node.
#pragma once

#include "case_name.h"
#include "child_process.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

struct trace_event {
    double seconds = 0;
    int pid = 0;       // 0: none traced (a release, or the board's own event)
    std::string what;  // the rest of the line: "open result=0 timeout=60", "ioctl WDIOC_KEEPALIVE ..."
};

struct board_run {
    child_result process;
    std::vector<trace_event> trace;
};

// The simulator's arguments for `command` with `options` (the nominal fixture
// unless they name one), the trace kept in `scratch`/board.trace.
std::vector<std::string> board_arguments(const scratch_directory& scratch, const std::vector<std::string>& options,
                                         const std::vector<std::string>& command);

// Runs `command` under the simulator with `options`, the trace kept in `scratch`.
board_run run_on_board(const scratch_directory& scratch, const std::vector<std::string>& options,
                       const std::vector<std::string>& command, const child_environment& environment = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

std::vector<trace_event> read_trace(const std::string& path);

// The events whose text starts with `prefix` ("open", "ioctl WDIOC_KEEPALIVE", ...).
std::vector<trace_event> events(const std::vector<trace_event>& trace, const std::string& prefix);

// The requests that programs sent the node (open, read, write, ioctl, and the
// flush of each close), in order: what the programs asked, without the
// releases, which the kernel sends, or the board's own events.
std::vector<trace_event> program_requests(const std::vector<trace_event>& trace);

// velnor_ini with `arguments`, as a command for run_on_board.
std::vector<std::string> supervisor_command(const std::vector<std::string>& arguments);

// Why the simulator cannot run on this machine, or none when it can.
const std::optional<std::string>& simulator_unavailable();

// Whether a simulator that cannot run is a failure rather than a reason to skip
// (VELNOR_REQUIRE_SIMULATOR=1, set where the machine is known to allow it).
bool simulator_required();

// Skips the current test, with the reason, where the simulator cannot run.
#define SKIP_WITHOUT_SIMULATOR()                                                                                       \
    do {                                                                                                               \
        if (const auto& reason = simulator_unavailable()) {                                                            \
            if (simulator_required()) {                                                                                \
                FAIL() << "the simulated board is required but cannot run: " << *reason;                               \
            }                                                                                                          \
            GTEST_SKIP() << "no simulated board here: " << *reason;                                                    \
        }                                                                                                              \
    } while (false)

// Splits `text` after each `terminator`; a trailing piece without one is kept too.
std::vector<std::string> split_lines(const std::string& text, const std::string& terminator);

// `text` as a regular expression that matches it literally.
std::string regex_quoted(const std::string& text);

// A copy of the nominal board's sensor files in `scratch`/name, to alter.
std::string copy_of_nominal_fixture(const scratch_directory& scratch, const std::string& name);

// The time stamp of an alive line for `host` whose sensor part is `sensors`, or
// none when the line is not such a line.
std::optional<std::string> alive_stamp(const std::string& line, const std::string& host, const std::string& sensors);

// What the supervisor reports at start with a 30-second timeout on the default node.
inline const std::string arming_report =
    "Initial Watchdog timeout value: 30\r\nLast error ? Set timeout (in seconds) \r\n";

inline const std::string nominal_sensors =
    "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:1.234W CPU:0.567W GPU:0.000W \r\n";
