// The first thing an operator asks of a board that rebooted in the night is
// whether its watchdog did it. Where the driver tells (WDIOF_CARDRESET in the
// watchdog's bootstatus: the 6300ESB's, imx2's, qcom's and others do), one
// journal entry says so, once a boot, with fields for a fleet's collector to
// select on. Where the kernel cannot tell (no watchdog sysfs, or a driver
// that reports nothing), nothing is said: a reset it does not know of is not denied.
#pragma once

#include "message.h"
#include "watchdog_facts.h"

namespace service {

struct last_reset_report {
    bool say;
    message line;
    long long bootstatus;
};

last_reset_report choose_last_reset(const shown_number& bootstatus);

}  // namespace service
