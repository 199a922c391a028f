// --help and --version, answered before anything else a program does: on a
// board, running velnor_ini or dornik opens the watchdog, which arms it, so a
// user who asks a tool what it is must get the answer without touching it.
#pragma once

#include <cstdio>

namespace board {

struct program_info {
    const char* name;
    const char* usage;    // the synopsis after the name: "[TIMEOUT [INTERVAL]]"
    const char* summary;  // what it does, one or more lines, each ending in '\n'
    const char* warning;  // what running it does to the watchdog, one line without '\n'
};

// Answers when the first argument is exactly "--help" or "--version" (no other
// spelling, and nowhere but first, so that every other argument keeps its old
// reading): prints to `out` and returns true. Otherwise prints nothing.
bool answer_info_request(int argc, const char* const* argv, const program_info& info, std::FILE* out);

}  // namespace board
