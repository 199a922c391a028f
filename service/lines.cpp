/*
 * Writes finished lines to standard error or to the journal's socket, with the supervisor's prefix
 * on both paths. say() marks the level where the stream understands it; say_about() builds an
 * entry with its own fields and falls back to say() when the entry is not taken. The list forms
 * pass their lines on in order, and an empty line is dropped on either path.
 */
#include "lines.h"

#include "journal_entry.h"
#include "journal_output.h"
#include "watchdog_contract.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace service {
namespace {

// Whether standard error is the journal's stream, which takes a line's level
// from its "<N>" prefix (a terminal or a file would show the prefix).
bool stderr_is_the_journal()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
    static const bool journal = board::names_the_journal_stream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
    return journal;
}

}  // namespace

void say(const message& line)
{
    if (line.text[0] == '\0') {
        return;
    }
    // An info line goes without a level even to the journal; a warning becomes "<4>velnor_ini:
    // ...".
    if (line.level != severity::info && stderr_is_the_journal()) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr, "<%d>%s%s\n", static_cast<int>(line.level), line_prefix, line.text);
    } else {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr, "%s%s\n", line_prefix, line.text);
    }
}

void say(const message_list& lines)
{
    for (std::size_t i = 0; i < lines.count; ++i) {
        say(lines.lines[i]);
    }
}

void say_about(const message& line, pid_t supervisor, const char* const* extra, std::size_t extra_count)
{
    if (line.text[0] == '\0') {
        return;
    }
    constexpr std::size_t most_extra = 8;
    message text{};
    // The field name and the prefix take 20 of the 1023 characters, so a line that fills its
    // message loses its last 20 here.
    append_format(text, "MESSAGE=%s%s", line_prefix, line.text);
    message priority{};
    append_format(priority, "PRIORITY=%d", static_cast<int>(line.level));
    message identifier{};
    append_format(identifier, "SYSLOG_IDENTIFIER=%s", board::supervisor_name);
    message object{};
    append_format(object, "OBJECT_PID=%d", static_cast<int>(supervisor));
    // Room for the four fields built here and eight extras; further extras are left out. Two
    // extras and a supervisor make 6 fields.
    const char* fields[4 + most_extra] = {text.text};
    std::size_t count = 1;
    for (std::size_t i = 0; i < extra_count && i < most_extra; ++i) {
        fields[count++] = extra[i];
    }
    fields[count++] = priority.text;
    fields[count++] = identifier.text;
    if (supervisor > 0) {
        fields[count++] = object.text;
    }
    if (!send_journal_entry(fields, count)) {
        // The bare line, not `text`: say() adds the prefix itself.
        say(line);
    }
}

void say_about(const message_list& lines, pid_t supervisor)
{
    for (std::size_t i = 0; i < lines.count; ++i) {
        say_about(lines.lines[i], supervisor);
    }
}

}  // namespace service
