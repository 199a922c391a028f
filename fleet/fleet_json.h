// The fleet as JSON, for scripts and dashboards: one object a board, one
// line each, worst first (as journalctl -o json writes its entries), with
// the table's fields. Times are as journalctl's JSON gives them: decimal
// microseconds since the epoch, as strings.
#pragma once

#include "fleet_summary.h"

#include <cstdint>
#include <cstdio>

namespace fleet {

void write_json(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec);

}  // namespace fleet
