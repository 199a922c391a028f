// The watchdog's class directory in the simulated /sys, laid out as the
// kernel's watchdog core makes it for a driver without a parent device:
//
//   /sys/devices/virtual/watchdog/watchdog0/   identity, state, status, timeout, ...
//   /sys/class/watchdog/watchdog0 -> ../../devices/virtual/watchdog/watchdog0
//   /sys/dev/char/0:0 -> ../../devices/virtual/watchdog/watchdog0
//
// The simulated node is a file, so its device number is 0:0; clients such as
// wdctl find the attributes from the node's device number.
#pragma once

#include "watchdog_model.h"

#include <string>

namespace boardsim {

struct watchdog_class {
    std::string directory;
    // The core's attributes; a kernel without CONFIG_WATCHDOG_SYSFS (the
    // arm64 defconfig) shows only dev, uevent and subsystem.
    bool attributes = true;
    // What the changing attributes last held, so that only changes are written.
    std::string state;
    std::string status;
    std::string timeout;
    std::string pretimeout;
};

// Makes the directory and its links under `sys_root` and writes every
// attribute (dev and uevent alone where `made` shows no core attributes).
bool make_watchdog_class(const std::string& sys_root, const watchdog_config& config, const watchdog_state& state,
                         watchdog_class& made, std::string& error);

// Rewrites the attributes that follow the state, each replaced whole.
void publish_watchdog_state(watchdog_class& made, const watchdog_state& state);

}  // namespace boardsim
