// The unit's first step: another holder of the device skips the start, said
// in one line that names it and what to change to hand the watchdog to the
// supervisor, instead of failing it at every boot.
#pragma once

#include "holder_facts.h"
#include "message.h"
#include "runtime_watchdog_facts.h"

namespace service {

// The line for `holder`, which holds the device; PID 1 is the service
// manager, whose runtime watchdog `setting` tells where it is set.
message describe_holder(const device_holder& holder, const runtime_watchdog_scan& setting);

}  // namespace service
