#include "journal_source.h"

#include "journal_files.h"
#include "watchdog_contract.h"

#include <systemd/sd-journal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {
namespace {

using board::monitor_unit;
using board::supervisor_unit;

// A step of the journal that fails this many times in a row ends a stream's
// read: what was read so far still counts.
constexpr int failed_steps_allowed = 16;

// One field's value, copied out of the journal's map, which the next
// lookup may move: long enough for any line the boards send, cut past that.
template <std::size_t capacity> struct field_copy {
    char text[capacity]{};
    std::size_t length = 0;

    [[nodiscard]] std::string_view view() const { return {text, length}; }

    void take(std::string_view value)
    {
        length = std::min(value.size(), capacity);
        std::memcpy(text, value.data(), length);
    }
};

struct entry_fields {
    field_copy<33> machine_id;
    field_copy<256> host;
    field_copy<33> boot_id;
    field_copy<64> unit;
    field_copy<33> message_id;
    field_copy<4096> message;
    field_copy<256> command_line;
    bool has_message = false;

    void clear()
    {
        machine_id.length = host.length = boot_id.length = unit.length = message_id.length = message.length =
            command_line.length = 0;
        has_message = false;
    }
};

// A field of the entry, "NAME=value", whose name is `name`: its value.
bool value_of(std::string_view field, std::string_view name, std::string_view* value)
{
    if (field.size() <= name.size() || field[name.size()] != '=' || field.compare(0, name.size(), name) != 0) {
        return false;
    }
    *value = field.substr(name.size() + 1);
    return true;
}

// Takes the entry's fields in one pass over its data: looking each up on its
// own would walk the entry's fields once a field, and MESSAGE_ID, which
// nearly no entry has, all of them. Most of an entry's fields are none of
// these, and are told apart by their first letter.
void read_fields(sd_journal* journal, entry_fields& fields)
{
    fields.clear();
    const void* data = nullptr;
    std::size_t length = 0;
    sd_journal_restart_data(journal);
    while (sd_journal_enumerate_available_data(journal, &data, &length) > 0) {
        const std::string_view field(static_cast<const char*>(data), length);
        std::string_view value;
        if (field.empty()) {
            continue;
        }
        if (field[0] == 'M') {
            if (value_of(field, "MESSAGE", &value)) {
                fields.message.take(value);
                fields.has_message = true;
            } else if (value_of(field, "MESSAGE_ID", &value)) {
                fields.message_id.take(value);
            }
        } else if (field[0] == '_' && field.size() > 2) {
            switch (field[1]) {
            case 'H':
                if (value_of(field, "_HOSTNAME", &value)) {
                    fields.host.take(value);
                }
                break;
            case 'M':
                if (value_of(field, "_MACHINE_ID", &value)) {
                    fields.machine_id.take(value);
                }
                break;
            case 'B':
                if (value_of(field, "_BOOT_ID", &value)) {
                    fields.boot_id.take(value);
                }
                break;
            case 'S':
                if (value_of(field, "_SYSTEMD_UNIT", &value)) {
                    fields.unit.take(value);
                }
                break;
            case 'C':
                if (value_of(field, "_CMDLINE", &value)) {
                    fields.command_line.take(value);
                }
                break;
            default:
                break;
            }
        }
    }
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
    static constexpr std::string_view last_reset = board::last_reset_message_id;
    static constexpr std::string_view supervisor = supervisor_unit;
    static constexpr std::string_view monitor = monitor_unit;
    if (!message_id.empty() && message_id == last_reset) {
        return entry_kind::last_reset;
    }
    if (unit == supervisor) {
        return entry_kind::supervisor;
    }
    if (unit == monitor) {
        return entry_kind::monitor;
    }
    return entry_kind::other;
}

// Terms on one field are either-or, on two fields both, and a disjunction
// separates alternatives: (the supervisor or the monitor) and (one of the
// hosts named), or the same and (one of the machines named); or else a
// last-reset entry, whichever process journald took it from, of one of them.
bool add_matches(sd_journal* journal, const journal_query& query)
{
    const auto boards_of_field = [&](bool machines) {
        return std::count_if(query.boards, query.boards + query.board_count,
                             [machines](const char* board) { return names_a_machine(board) == machines; });
    };
    const auto add_boards = [&](bool machines) {
        for (std::size_t at = 0; at < query.board_count; ++at) {
            if (names_a_machine(query.boards[at]) == machines &&
                !add_match(journal, machines ? "_MACHINE_ID" : "_HOSTNAME", query.boards[at])) {
                return false;
            }
        }
        return true;
    };
    std::vector<bool> kinds;  // which filters there are: by host, by machine, or none
    if (query.board_count == 0) {
        kinds.push_back(false);
    } else {
        if (boards_of_field(false) > 0) {
            kinds.push_back(false);
        }
        if (boards_of_field(true) > 0) {
            kinds.push_back(true);
        }
    }
    bool first = true;
    for (const bool machines : kinds) {
        for (const bool reset_line : {false, true}) {
            if (!first && sd_journal_add_disjunction(journal) < 0) {
                return false;
            }
            first = false;
            const bool matched = reset_line ? add_match(journal, "MESSAGE_ID", board::last_reset_message_id)
                                            : add_match(journal, "_SYSTEMD_UNIT", supervisor_unit) &&
                                                  add_match(journal, "_SYSTEMD_UNIT", monitor_unit);
            if (!matched || (query.board_count > 0 && !add_boards(machines))) {
                return false;
            }
        }
    }
    return true;
}

sd_journal* open_files(const std::vector<const std::string*>& paths)
{
    std::vector<const char*> names;
    names.reserve(paths.size() + 1);
    for (const std::string* path : paths) {
        names.push_back(path->c_str());
    }
    names.push_back(nullptr);
    sd_journal* journal = nullptr;
    return sd_journal_open_files(&journal, names.data(), 0) >= 0 ? journal : nullptr;
}

// The machines a stream holds entries of, from its files' own tables: no
// entry is read for it.
std::vector<std::string> machines_of(const journal_stream& stream)
{
    std::vector<const std::string*> paths;
    for (const std::string& file : stream.files) {
        paths.push_back(&file);
    }
    std::vector<std::string> machines;
    sd_journal* journal = open_files(paths);
    if (journal == nullptr) {
        return machines;
    }
    if (sd_journal_query_unique(journal, "_MACHINE_ID") >= 0) {
        const void* data = nullptr;
        std::size_t length = 0;
        SD_JOURNAL_FOREACH_UNIQUE(journal, data, length)
        {
            machines.emplace_back(static_cast<const char*>(data), length);
        }
    }
    sd_journal_close(journal);
    return machines;
}

void read_group(const std::vector<const std::string*>& paths, const journal_query& query, entry_visitor visit,
                void* context, journal_read& result, entry_fields& fields)
{
    sd_journal* journal = open_files(paths);
    if (journal == nullptr) {
        ++result.unreadable;
        return;
    }
    ++result.readers;
    if (!add_matches(journal, query)) {
        sd_journal_close(journal);
        result.open_error = -22;  // EINVAL: a board's name too long for a match
        return;
    }
    if (query.window.since_usec > 0) {
        sd_journal_seek_realtime_usec(journal, query.window.since_usec);
    }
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
        if (realtime < query.window.since_usec || realtime > query.window.until_usec) {
            continue;
        }
        read_fields(journal, fields);
        if (!fields.has_message) {
            ++result.unreadable;
            continue;
        }
        ++result.entries;
        visit({realtime, fields.machine_id.view(), fields.host.view(), fields.boot_id.view(),
               kind_of(fields.unit.view(), fields.message_id.view()), fields.message.view(),
               fields.command_line.view()},
              context);
    }
    sd_journal_close(journal);
}

}  // namespace

bool names_a_machine(const char* board)
{
    const std::size_t length = std::strlen(board);
    return length == 32 &&
           std::all_of(board, board + length, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

journal_read read_journal(const journal_query& query, entry_visitor visit, void* context)
{
    journal_read result{0, nullptr, 0, 0, 0, 0};
    std::vector<journal_stream> streams;
    for (std::size_t at = 0; at < query.directory_count; ++at) {
        const int listed = list_streams(query.directories[at], streams);
        if (listed < 0) {
            result.open_error = listed;
            result.failed_directory = query.directories[at];
            return result;
        }
    }
    if (streams.empty()) {
        return result;  // no journal file: nothing to read
    }
    std::vector<std::vector<std::string>> machines(streams.size());
    if (streams.size() > 1) {
        for (std::size_t stream = 0; stream < streams.size(); ++stream) {
            machines[stream] = machines_of(streams[stream]);
        }
    }
    entry_fields fields;  // the entry's copies, reused from one entry to the next
    for (const std::vector<std::size_t>& group : read_together(machines)) {
        std::vector<const std::string*> paths;
        for (const std::size_t stream : group) {
            for (const std::string& file : streams[stream].files) {
                paths.push_back(&file);
            }
        }
        result.files += paths.size();
        read_group(paths, query, visit, context, result, fields);
        if (result.open_error < 0) {
            break;
        }
    }
    return result;
}

}  // namespace fleet
