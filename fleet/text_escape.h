// Text from the boards (host names, rail labels) written into JSON and into
// OpenMetrics labels: escaped as each format asks, and bytes that are not
// UTF-8 written as U+FFFD, since both formats are UTF-8 and a board's line
// may hold any bytes.
#pragma once

#include <cstdio>
#include <string_view>

namespace fleet {

// Inside a JSON string: '"', '\' and control characters escaped.
void write_json_text(std::FILE* out, std::string_view text);

// Inside an OpenMetrics label value: '"', '\' and the line feed escaped.
void write_label_text(std::FILE* out, std::string_view text);

}  // namespace fleet
