// A driver may set another timeout than the one asked for without declaring
// it beforehand (one that clamps what it cannot take, or rounds it: dw_wdt
// rounds 60 s to 89), and a kernel without watchdog sysfs shows none before
// the arming. The supervisor's own first line tells the timeout the driver
// set; where it is not the one asked for, one line says so, and as an error
// where the kick interval is not below it: the board resets one timeout after
// every start. It stops nothing.
#pragma once

#include "message.h"

namespace service {

// What the supervisor's output of this start told, line by line.
struct supervisor_output {
    bool timeout_reported;  // "Initial Watchdog timeout value: N"
    int timeout;
    bool fitted_interval;  // it fed a driver that cannot set a timeout at an interval of its own
};

void scan_supervisor_line(supervisor_output& output, const char* line);

struct armed_timeout_facts {
    int asked;
    int interval;
    supervisor_output output;
    bool supervisor_running;
};

message_list check_armed_timeout(const armed_timeout_facts& facts);

}  // namespace service
