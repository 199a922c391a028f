/*
 * Writes trace lines to a stdio stream and formats the numbers that go into them. Until open
 * succeeds the stream is null and event does nothing, so callers can trace unconditionally.
 */
#include "trace.h"

#include <cerrno>
#include <fcntl.h>

namespace boardsim {

trace_log::~trace_log()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool trace_log::open(const std::string& path)
{
    // Mode "w" empties an existing file; "e" closes it on exec, so a launched program does not
    // inherit it.
    file_ = std::fopen(path.c_str(), "we");
    return file_ != nullptr;
}

void trace_log::event(double seconds, const std::string& text)
{
    if (file_ == nullptr) {
        return;
    }
    std::fprintf(file_, "%.6f %s\n", seconds, text.c_str());
    std::fflush(file_);
}

std::string result_text(int result)
{
    switch (result) {
    case -EACCES:
        return "-EACCES";
    case -EBUSY:
        return "-EBUSY";
    case -EINVAL:
        return "-EINVAL";
    case -EIO:
        return "-EIO";
    case -ENOTTY:
        return "-ENOTTY";
    // Zero and unlisted errors stay numeric: -EOPNOTSUPP prints as "-95" on Linux.
    default:
        return std::to_string(result);
    }
}

}  // namespace boardsim

namespace boardsim {

std::string hex_text(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace boardsim
