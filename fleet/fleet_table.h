// The fleet's table, one row per board, worst first: its last line and how
// long ago, its boots, its watchdog resets, its gaps, its bad lines, and per
// thermal zone and per rail the minimum, mean and maximum.
#pragma once

#include "fleet_summary.h"

#include <cstdint>
#include <cstdio>

namespace fleet {

void write_table(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec);

}  // namespace fleet
