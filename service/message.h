// The lines the unit's steps write to the journal, in fields of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace service {

inline constexpr std::size_t message_capacity = 1024;

// How the journal ranks a line: syslog's levels, which a line written to the
// journal's stream carries as a "<N>" prefix (sd-daemon(3)).
enum class severity : std::uint8_t { error = 3, warning = 4, info = 6 };

// One line of text, without its line feed; a line too long for the field is
// cut at its end, never written past it.
struct message {
    char text[message_capacity];
    severity level = severity::info;
};

// Appends printf-style text to `line`.
void append_format(message& line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The few lines one decision writes, in order.
inline constexpr std::size_t message_list_capacity = 4;

struct message_list {
    message lines[message_list_capacity];
    std::size_t count;
};

// Starts a new line in `list` (printf-style); past the list's capacity the
// last line is overwritten, which no decision here ever needs.
void add_line(message_list& list, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace service
