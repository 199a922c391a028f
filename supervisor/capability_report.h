// The one-line report of what the watchdog driver supports.
#pragma once

#include <cstdint>
#include <cstdio>

namespace supervisor {

// "Last error ?" followed by the text of the options word's low byte when that
// byte is a single known flag, or by "Code: <whole word as signed> \r\n".
void write_capability_report(std::FILE* out, std::uint32_t options);

}  // namespace supervisor
