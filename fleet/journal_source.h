// The collector's journal, read with sd-journal: the entries of the boards'
// velnor units (the supervisor's and the monitor's), within a time window,
// for all boards or the ones named.
#pragma once

#include "fleet_summary.h"

#include <cstdint>

namespace fleet {

struct journal_window {
    std::uint64_t since_usec;  // 0: from the first entry
    std::uint64_t until_usec;  // UINT64_MAX: to the last
};

struct journal_read {
    int open_error;  // a negative errno where the directory could not be opened, else 0
    std::uint64_t entries;
    std::uint64_t unreadable;  // entries, or steps, the journal could not give (a corrupt file)
};

using entry_visitor = void (*)(const journal_entry& entry, void* context);

// Calls `visit` for each entry, in the journal's order. `boards` holds
// `board_count` host names, or none for every board.
journal_read read_journal(const char* directory, journal_window window, const char* const* boards,
                          std::size_t board_count, entry_visitor visit, void* context);

}  // namespace fleet
