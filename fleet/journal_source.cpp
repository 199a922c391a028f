#include "journal_source.h"

#include "watchdog_contract.h"

#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace fleet {
namespace {

using board::monitor_unit;
using board::supervisor_unit;

// A step of the journal that fails this many times in a row ends the read:
// what was read so far still counts.
constexpr int failed_steps_allowed = 16;

// One field's value, copied out of the journal's map, which the next lookup
// may move: long enough for any line the boards send, cut past that.
template <std::size_t capacity> struct field_copy {
    char text[capacity]{};
    std::size_t length = 0;

    [[nodiscard]] std::string_view view() const { return {text, length}; }
};

template <std::size_t capacity> bool copy_field(sd_journal* journal, const char* name, field_copy<capacity>& copy)
{
    const void* data = nullptr;
    std::size_t length = 0;
    copy.length = 0;
    if (sd_journal_get_data(journal, name, &data, &length) < 0) {
        return false;
    }
    // The data is "NAME=value".
    const std::size_t prefix = std::strlen(name) + 1;
    if (length < prefix) {
        return false;
    }
    copy.length = std::min(length - prefix, capacity);
    std::memcpy(copy.text, static_cast<const char*>(data) + prefix, copy.length);
    return true;
}

bool add_match(sd_journal* journal, const char* field, const char* value)
{
    char match[512];
    const int written = std::snprintf(match, sizeof match, "%s=%s", field, value);
    return written > 0 && static_cast<std::size_t>(written) < sizeof match &&
           sd_journal_add_match(journal, match, static_cast<std::size_t>(written)) >= 0;
}

entry_kind kind_of(std::string_view unit, std::string_view message_id)
{
    if (message_id == board::last_reset_message_id) {
        return entry_kind::last_reset;
    }
    if (unit == supervisor_unit) {
        return entry_kind::supervisor;
    }
    if (unit == monitor_unit) {
        return entry_kind::monitor;
    }
    return entry_kind::other;
}

}  // namespace

journal_read read_journal(const char* directory, journal_window window, const char* const* boards,
                          std::size_t board_count, entry_visitor visit, void* context)
{
    journal_read result{0, 0, 0};
    sd_journal* journal = nullptr;
    result.open_error = sd_journal_open_directory(&journal, directory, 0);
    if (result.open_error < 0) {
        return result;
    }
    // Terms on one field are either-or, on two fields both: (the supervisor
    // or the monitor) and (one of the boards named); or else a last-reset
    // entry, whichever process journald took it from, of one of those boards.
    const auto add_boards = [&](bool matched) {
        for (std::size_t board = 0; matched && board < board_count; ++board) {
            matched = add_match(journal, "_HOSTNAME", boards[board]);
        }
        return matched;
    };
    const bool matched = add_boards(add_match(journal, "_SYSTEMD_UNIT", supervisor_unit) &&
                                    add_match(journal, "_SYSTEMD_UNIT", monitor_unit)) &&
                         sd_journal_add_disjunction(journal) >= 0 &&
                         add_boards(add_match(journal, "MESSAGE_ID", board::last_reset_message_id));
    if (!matched) {
        sd_journal_close(journal);
        result.open_error = -22;  // EINVAL: a board's name too long for a match
        return result;
    }
    if (window.since_usec > 0) {
        sd_journal_seek_realtime_usec(journal, window.since_usec);
    }
    field_copy<256> host;
    field_copy<64> boot_id;
    field_copy<64> unit;
    field_copy<64> message_id;
    field_copy<4096> message;
    for (int failed = 0; failed < failed_steps_allowed;) {
        const int stepped = sd_journal_next(journal);
        if (stepped == 0) {
            break;
        }
        if (stepped < 0) {
            ++failed;
            ++result.unreadable;
            continue;
        }
        failed = 0;
        std::uint64_t realtime = 0;
        if (sd_journal_get_realtime_usec(journal, &realtime) < 0) {
            ++result.unreadable;
            continue;
        }
        // The journal interleaves its files by time, but not strictly across
        // boards' clocks: a late entry may still follow one past the window.
        if (realtime < window.since_usec || realtime > window.until_usec) {
            continue;
        }
        copy_field(journal, "_HOSTNAME", host);
        copy_field(journal, "_BOOT_ID", boot_id);
        copy_field(journal, "_SYSTEMD_UNIT", unit);
        copy_field(journal, "MESSAGE_ID", message_id);
        if (!copy_field(journal, "MESSAGE", message)) {
            ++result.unreadable;
            continue;
        }
        ++result.entries;
        visit({realtime, host.view(), boot_id.view(), kind_of(unit.view(), message_id.view()), message.view()},
              context);
    }
    sd_journal_close(journal);
    return result;
}

}  // namespace fleet
