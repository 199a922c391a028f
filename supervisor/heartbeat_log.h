// The heartbeat log: "watchdog.log", one line appended per accepted keep-alive.
#pragma once

#include <climits>
#include <cstdio>
#include <ctime>

namespace supervisor {

struct log_path_field {
    char text[PATH_MAX];
};

// "<home>/watchdog.log", or "./watchdog.log" when `home` is null. Returns false,
// leaving no path, when the result would not fit the field: a cut path would
// name another file.
bool build_log_path(const char* home, log_path_field* field);

// Opens the log for appending; null when the path could not be built or opened.
std::FILE* open_heartbeat_log(const char* home);

// "alivei(<host>): Y-MM-DD hh:mm:ss \n", then flushes the log and starts its
// writing to the disk.
void write_heartbeat_line(std::FILE* log, const char* host_label, const std::tm& stamp);

}  // namespace supervisor
