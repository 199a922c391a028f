#include "message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace service {
namespace {

__attribute__((format(printf, 2, 0))) void append_arguments(message& line, const char* format, std::va_list arguments)
{
    const std::size_t used = std::strlen(line.text);
    if (used + 1 >= sizeof line.text) {
        return;
    }
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): initialised by the callers' va_start
    std::vsnprintf(line.text + used, sizeof line.text - used, format, arguments);
}

}  // namespace

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
void append_format(message& line, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    append_arguments(line, format, arguments);
    va_end(arguments);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, checked by the format attribute
void add_line(message_list& list, const char* format, ...)
{
    if (list.count < message_list_capacity) {
        ++list.count;
    }
    message& line = list.lines[list.count - 1];
    line.text[0] = '\0';
    line.level = severity::info;
    std::va_list arguments;
    va_start(arguments, format);
    append_arguments(line, format, arguments);
    va_end(arguments);
}

}  // namespace service
