// The collectors' journals, read with sd-journal: the entries of the boards'
// velnor units (the supervisor's and the monitor's) and the last-reset
// lines, within a time window, for all boards or the ones named. Each
// stream of files is read on its own (journal_files.h), one after another:
// a board's entries come in time order, the boards one after another.
#pragma once

#include "journal_entry.h"

#include <cstddef>
#include <cstdint>

namespace fleet {

struct journal_window {
    std::uint64_t since_usec;  // 0: from the first entry
    std::uint64_t until_usec;  // UINT64_MAX: to the last
};

struct journal_query {
    const char* const* directories;
    std::size_t directory_count;
    journal_window window;
    // Host names or machine IDs (32 hexadecimal digits), or none for every board.
    const char* const* boards;
    std::size_t board_count;
};

struct journal_read {
    int open_error;                // a negative errno where a directory could not be read, else 0
    const char* failed_directory;  // that directory
    std::uint64_t entries;
    std::uint64_t unreadable;  // entries, or steps, the journal could not give (a corrupt file)
    std::size_t files;
    std::size_t readers;  // the groups of files read each on its own
};

using entry_visitor = void (*)(const journal_entry& entry, void* context);

// Calls `visit` for each entry, each board's in the journal's order.
journal_read read_journal(const journal_query& query, entry_visitor visit, void* context);

// Whether a --board value names a machine (32 hexadecimal digits) rather than a host.
bool names_a_machine(const char* board);

}  // namespace fleet
