// Another tool's output, for the steps that ask the service manager or the
// journal what they alone know (the job list, the supervisor's first line).
#pragma once

namespace service {

// Runs `argv` (found on PATH, as the unit's environment sets it) with its
// standard output read line by line into `each_line`, its standard input
// and error on /dev/null, and waits for it. Returns false where it could not run.
bool read_tool_output(const char* const* argv, void (*each_line)(const char* line, void* context), void* context);

}  // namespace service
