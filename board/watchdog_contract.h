// What the package's programs, the unit's steps and the fleet's collector
// agree on of the board's watchdog and its supervisor, each said once: the
// nodes and the kernel's directories, the package's timeout and kick
// interval and the monitor's period, the supervisor's process and units,
// and the journal's id of the line that says the watchdog reset the board
// (a collector selects on it).
#pragma once

namespace board {

inline constexpr const char* watchdog_device_path = "/dev/watchdog0";
// The legacy node, the same watchdog as watchdog0 (misc device 10:130).
inline constexpr const char* legacy_watchdog_path = "/dev/watchdog";
inline constexpr const char* watchdog_class_path = "/sys/class/watchdog/watchdog0";
// The watchdog core's own parameters (open_timeout, handle_boot_enabled).
inline constexpr const char* watchdog_core_parameters_path = "/sys/module/watchdog/parameters";

// The package's timeout and kick interval, in seconds.
inline constexpr int package_timeout = 60;
inline constexpr int package_interval = 10;
// The heartbeat monitor's period, in seconds: it takes no setting.
inline constexpr int monitor_interval = 10;

// The kick interval to feed a watchdog of `timeout` seconds with: `interval`
// where it is at most half of it, otherwise half of it, and 1 s at the least
// (also where the timeout is not known, 0), so that one late keep-alive
// still leaves time.
int kick_interval_for(int timeout, int interval);

inline constexpr const char* supervisor_name = "velnor_ini";
inline constexpr const char* supervisor_unit = "velnor_ini.service";
inline constexpr const char* after_start_unit = "velnor_ini-after-start.service";
inline constexpr const char* monitor_unit = "velnor.service";

// MESSAGE_ID= of the line that says the last reset was the watchdog's.
inline constexpr const char* last_reset_message_id = "53da7c94ee674421bbf6f5f211b07bd2";

}  // namespace board
