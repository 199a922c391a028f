#include "heartbeat_log.h"

#include "alive_line.h"

#include <fcntl.h>

namespace supervisor {

bool build_log_path(const char* home, log_path_field* field)
{
    field->text[0] = '\0';
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    const int length = home != nullptr ? std::snprintf(field->text, sizeof field->text, "%s/watchdog.log", home)
                                       : std::snprintf(field->text, sizeof field->text, "./watchdog.log");
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof field->text) {
        field->text[0] = '\0';
        return false;
    }
    return true;
}

std::FILE* open_heartbeat_log(const char* home)
{
    log_path_field path{};
    if (!build_log_path(home, &path)) {
        return nullptr;
    }
    return std::fopen(path.text, "a");
}

void write_heartbeat_line(std::FILE* log, const char* host_label, const std::tm& stamp)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fprintf(log, "alivei(%s): %lld-%02lld-%02d %02d:%02d:%02d \n", host_label, board::calendar_year(stamp),
                 board::calendar_month(stamp), stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec);
    std::fflush(log);
    // Sent to the disk now rather than when the kernel's writeback gets to it,
    // up to half a minute later for a newly allocated block: a kernel that
    // hangs then costs at most the lines of the file system's last commit
    // interval. The cycle does not wait for the disk.
    ::sync_file_range(::fileno(log), 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace supervisor
