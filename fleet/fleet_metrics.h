// The boards' figures in the OpenMetrics text format, for Prometheus through
// node_exporter's textfile collector on the collector's host: per board
// (labels machine_id and host), over the window, the last line's and the
// last alive line's time, its silence, its boots, watchdog resets, gaps and
// bad lines, and each zone's and rail's minimum, mean and maximum. The
// counts are of the window, and fall as it moves: gauges, not counters.
#pragma once

#include "fleet_summary.h"

#include <cstdint>
#include <cstdio>

namespace fleet {

void write_metrics(std::FILE* out, const fleet_summary& summary, std::uint64_t end_usec);

}  // namespace fleet
