// The lines the unit's steps write to the journal, in fields of fixed size.
#pragma once

#include <cstddef>

namespace service {

inline constexpr std::size_t message_capacity = 1024;

// One line of text, without its line feed; a line too long for the field is
// cut at its end, never written past it.
struct message {
    char text[message_capacity];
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
