// The simulator's command line.
#pragma once

#include "watchdog_model.h"

#include <string>
#include <vector>

namespace boardsim {

// held: by another process, fed every second; held_by_init: by the board's
// PID 1, as a service manager's runtime watchdog holds it (not fed: the
// command is meant to end within the timeout).
enum class node_presence : std::uint8_t { present, missing, held, held_by_init };

struct sim_options {
    watchdog_config watchdog;
    node_presence node = node_presence::present;
    std::string trace_path;
    std::string fixture_dir;
    bool live_sensors = false;
    bool moving_sensors = false;
    bool watchdog_sysfs = true;  // the kernel's CONFIG_WATCHDOG_SYSFS
    bool legacy_node = false;    // /dev/watchdog too, the same watchdog's legacy node
    double linger_seconds = 0;
    bool probe = false;
    bool help = false;
    std::vector<std::string> command;
};

inline constexpr int reset_status = 99;   // the watchdog expired and reset the board
inline constexpr int setup_status = 125;  // the simulator itself could not run

// Parses the arguments after the program name. On a mistake returns false with
// `error` set.
bool parse_options(const std::vector<std::string>& arguments, sim_options& options, std::string& error);

extern const char* const usage_text;

}  // namespace boardsim
