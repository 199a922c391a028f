// One entry of the collector's journal, as the reader hands it on: the
// fields the fleet's view reads, pointing into the reader's copies, valid
// for the one call that receives it.
#pragma once

#include <cstdint>
#include <string_view>

namespace fleet {

// Which of the package's units the entry is from, or the line that says
// the last reset was the watchdog's (whichever process journald took it from).
enum class entry_kind : std::uint8_t { supervisor, monitor, last_reset, other };

struct journal_entry {
    std::uint64_t realtime_usec;
    std::string_view machine_id;  // _MACHINE_ID: the board; empty where the entry holds none
    std::string_view host;        // _HOSTNAME, whatever its alive lines' label
    std::string_view boot_id;
    entry_kind kind;
    std::string_view message;
    std::string_view command_line;  // _CMDLINE of the process that said it
};

}  // namespace fleet
