// Where the unit's steps say their lines: standard error, which the service
// manager takes to the journal, each with its level; or, for the steps after
// the start, which are a unit of their own, the journal itself, naming the
// supervisor. Each line is said with the supervisor's name before it, added
// here, so that the journal and a terminal read as the supervisor's.
#pragma once

#include "message.h"

#include <sys/types.h>

namespace service {

inline constexpr const char* line_prefix = "velnor_ini: ";

void say(const message& line);
void say(const message_list& lines);

// Sent to the journal naming `supervisor` (OBJECT_PID=), so that the journal
// adds its unit and `journalctl -u velnor_ini` and `systemctl status
// velnor_ini` show it, with the fields of `extra` ("NAME=value") beside it;
// on standard error where no journal takes it.
void say_about(const message& line, pid_t supervisor, const char* const* extra = nullptr, std::size_t extra_count = 0);
void say_about(const message_list& lines, pid_t supervisor);

}  // namespace service
