// What the kernel shows of the board's watchdog before the device is opened:
// the watchdog class's attributes, read once, each shown or not. A kernel
// without watchdog sysfs (CONFIG_WATCHDOG_SYSFS off, as in the kernel's own
// arm64 defconfig) shows none of them; an older one (5.10) no range; only
// newer ones the options word.
#pragma once

#include <cstdint>

namespace service {

inline constexpr const char* watchdog_class_path = "/sys/class/watchdog/watchdog0";
inline constexpr const char* watchdog_node_path = "/dev/watchdog0";

// A number an attribute shows ("60", or "0x8180" for the status and the
// options), or none where the kernel shows no such attribute.
struct shown_number {
    bool shown;
    long long value;
};

// `state`: "active" where the core has started the watchdog for a process
// (WDOG_ACTIVE). A watchdog that the firmware started and no process has
// opened yet reads "inactive" all the same.
enum class shown_state : std::uint8_t { not_shown, inactive, active };

struct watchdog_facts {
    bool class_directory;  // the node has a driver
    shown_state state;
    shown_number timeout;
    shown_number min_timeout;
    shown_number max_timeout;
    shown_number timeleft;
    shown_number status;
    shown_number bootstatus;
    shown_number options;
    shown_number nowayout;
};

// The attribute's first line as a number: decimal, or hexadecimal after "0x".
shown_number parse_attribute_number(const char* text);

watchdog_facts read_watchdog_facts(const char* class_directory);

}  // namespace service
