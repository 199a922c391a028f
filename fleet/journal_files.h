// A collector's journal directories as streams of files that can each be
// read on their own. systemd-journal-remote writes one file a sending host
// by default (remote-HOST.journal, and its rotated files,
// remote-HOST@....journal), or one stream for all (--output=): each
// stream's entries are in time order, and a board's entries are all in one
// stream, unless its host name or its collector changed. Reading each on its
// own spares sd-journal the interleaving of a hundred files, entry by
// entry; streams that share a board are read as one, so that its entries
// still come in time order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fleet {

struct journal_stream {
    std::string name;                // its directory and its files' name before "@" or ".journal"
    std::vector<std::string> files;  // their paths
};

// The stream a journal file belongs to, by its path; empty for a file that
// is not a journal file (neither ".journal" nor ".journal~").
std::string stream_of(std::string_view path);

// Adds the journal files of `directory`, and of its subdirectories named by
// a machine ID (journald's own layout), to `streams`, by stream. 0, or a
// negative errno where the directory cannot be read.
int list_streams(const char* directory, std::vector<journal_stream>& streams);

// The streams to read together: `boards[i]` names the boards of stream i
// (their machine IDs); two streams that share one are read as one, with any
// that shares one with either. Each group lists its streams in order, the
// groups in the order of their first stream.
std::vector<std::vector<std::size_t>> read_together(const std::vector<std::vector<std::string>>& boards);

}  // namespace fleet
