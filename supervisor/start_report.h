// The supervisor's own lines at its start that others read back: the unit's
// step after the start (the timeout the driver set) and a fleet's collector
// (the interval the supervisor feeds at).
#pragma once

#include <cstdio>
#include <string_view>

namespace supervisor {

// "Initial Watchdog timeout value: N\r\n": the timeout in force.
void write_timeout_report(std::FILE* out, int timeout);

// A driver that cannot set a timeout, fed at an interval fitted to the one
// it holds ("Watchdog timeout cannot be set: kept at the driver's T s,
// kicked every I s"), or, where it tells none either, every second.
void write_fitted_interval(std::FILE* out, int held_timeout, int interval);

// The timeout a "Initial Watchdog timeout value:" line reports; false for any other line.
bool reported_timeout(std::string_view line, int* timeout);

// The interval a "Watchdog timeout cannot be set" line says the supervisor
// feeds at; false for any other line.
bool fitted_interval(std::string_view line, int* interval);

// The kick interval of a supervisor started with this command line, as the
// journal keeps it (_CMDLINE: the words joined by spaces, "@" before the
// name of one kept across a soft reboot); false where it is not velnor_ini's.
bool command_line_interval(std::string_view command_line, int* interval);

}  // namespace supervisor
