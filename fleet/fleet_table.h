// The fleet's table, one row per board, worst first: its last line and how
// long ago, its boots, its watchdog resets, its gaps, its bad lines, and per
// thermal zone and per rail the minimum, mean and maximum.
#pragma once

#include "fleet_summary.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace fleet {

// The boards' order in the table and the picture: most watchdog resets first,
// then most gaps, then those silent longest at the window's end, then the most
// bad lines, then the hottest; by name where all that is equal.
std::vector<const board_summary*> worst_first(const fleet_summary& summary, std::uint64_t end_usec);

// A board is silent when its last alive line is older than the gap's bound at `end_usec`.
bool silent(const fleet_summary& summary, const board_summary& board, std::uint64_t end_usec);

void write_table(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec);

}  // namespace fleet
