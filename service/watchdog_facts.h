// What the kernel shows of the board's watchdog before the device is opened:
// the watchdog class's attributes, read once, each shown or not. A kernel
// without watchdog sysfs (CONFIG_WATCHDOG_SYSFS off, as in the kernel's own
// arm64 defconfig) shows none of them; an older one (5.10) no range; only
// newer ones the options word.
#pragma once

#include "watchdog_contract.h"

#include <cstdint>

namespace service {

// A number an attribute shows ("60", or "0x8180" for the status and the
// options), or none where the kernel shows no such attribute.
struct shown_number {
    bool shown;
    long long value;
};

// `state`: "active" where the core has started the watchdog for a process
// (WDOG_ACTIVE). A watchdog that the firmware started and no process has
// opened yet (WDOG_HW_RUNNING, which no attribute shows) reads "inactive" all
// the same: the kernel feeds it until a process opens it, or until
// watchdog.open_timeout= seconds after its driver registered it.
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
    // The watchdog core's own parameters (/sys/module/watchdog/parameters):
    // how long it feeds a watchdog that runs before any process opens it (0:
    // until one does), and whether it feeds one at all (1 or 0).
    shown_number open_timeout;
    shown_number handle_boot_enabled;
};

// The attribute's first line as a number: decimal, or hexadecimal after "0x".
shown_number parse_attribute_number(const char* text);

watchdog_facts read_watchdog_facts(const char* class_directory = board::watchdog_class_path,
                                   const char* core_parameters = board::watchdog_core_parameters_path);

}  // namespace service
