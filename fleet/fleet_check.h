// velnor-fleet as a monitoring check, by the monitoring plugins' convention
// that Nagios, Icinga and Sensu follow: one status line first, naming the
// worst boards, with performance data after "|"; and an exit status of 0
// when every board is healthy, 1 for a warning (gaps, bad lines), 2 when a
// board reset by its watchdog or is silent now, 3 when nothing could be read.
#pragma once

#include "fleet_summary.h"

#include <cstdint>
#include <cstdio>

namespace fleet {

inline constexpr int check_ok = 0;
inline constexpr int check_warning = 1;
inline constexpr int check_critical = 2;
inline constexpr int check_unknown = 3;

// Writes the status line and returns the exit status it stands for.
int write_check(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec);

// The status line where nothing could be read, and why.
int write_unknown(std::FILE* out, const char* why);

}  // namespace fleet
