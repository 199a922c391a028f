/*
 * Sorts journal files into streams, and streams into groups to be read together. list_streams
 * walks a directory and, one level down, its machine directories; stream_of cuts each path to its
 * stream's name, and files of equal names gather in one stream. read_together then joins streams
 * through the boards they share. It works on indices alone, so the caller's list of streams must
 * keep its order for the groups to fit it.
 */
#include "journal_files.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <numeric>

namespace fleet {
namespace {

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A directory's name that is a machine ID: 32 hexadecimal digits.
bool machine_directory(std::string_view name)
{
    // isxdigit is undefined for a negative char, hence the cast.
    return name.size() == 32 &&
           std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

void add_file(std::vector<journal_stream>& streams, const std::string& path)
{
    const std::string stream = stream_of(path);
    if (stream.empty()) {
        return;
    }
    // The list may already hold streams of earlier directories; new ones go at the end, in the
    // order met.
    const auto found = std::find_if(streams.begin(), streams.end(),
                                    [&stream](const journal_stream& known) { return known.name == stream; });
    if (found != streams.end()) {
        found->files.push_back(path);
    } else {
        streams.push_back({stream, {path}});
    }
}

// The entries of `directory`, by name, so that a listing is the same at every run.
int entries_of(const std::string& directory, std::vector<std::pair<std::string, unsigned char>>& entries)
{
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) {
        return -errno;
    }
    while (const dirent* entry = readdir(listing)) {  // NOLINT(concurrency-mt-unsafe): one reader of its own listing
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            entries.emplace_back(std::string(name), entry->d_type);
        }
    }
    closedir(listing);
    std::sort(entries.begin(), entries.end());
    return 0;
}

// Follows parents to the root, the stream that is its own parent, pointing streams on the way at
// their grandparents to shorten later walks.
std::size_t root_of(std::vector<std::size_t>& parent, std::size_t at)
{
    while (parent[at] != at) {
        parent[at] = parent[parent[at]];
        at = parent[at];
    }
    return at;
}

}  // namespace

std::string stream_of(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // The directory stays in the name, so equal file names in two directories are two streams.
    const std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!ends_with(name, ".journal") && !ends_with(name, ".journal~")) {
        return {};
    }
    // A rotated file is named after its stream: NAME@SEQNUM-...-...journal.
    const std::size_t at = name.find('@');
    // Either way the ending goes: "a/remote-x@1-2.journal" and "a/remote-x.journal" both give
    // "a/remote-x".
    name = at != std::string_view::npos ? name.substr(0, at) : name.substr(0, name.rfind(".journal"));
    return std::string(directory) + std::string(name);
}

int list_streams(const char* directory, std::vector<journal_stream>& streams)
{
    std::vector<std::pair<std::string, unsigned char>> entries;
    const std::string root = directory;
    const int listed = entries_of(root, entries);
    if (listed < 0) {
        return listed;
    }
    for (const auto& [name, type] : entries) {
        std::string path = root;
        path += '/';
        path += name;
        // Some file systems give no type: DT_UNKNOWN is tried as a directory, and passed over if
        // it cannot be opened.
        if (machine_directory(name) && (type == DT_DIR || type == DT_UNKNOWN)) {
            std::vector<std::pair<std::string, unsigned char>> inside;
            if (entries_of(path, inside) == 0) {
                for (const auto& [file, file_type] : inside) {
                    if (file_type != DT_DIR) {
                        std::string inner = path;
                        inner += '/';
                        inner += file;
                        add_file(streams, inner);
                    }
                }
            }
        } else if (type != DT_DIR) {
            add_file(streams, path);
        }
    }
    return 0;
}

// Streams holding {A}, {B}, {A, B} and {C}: the third joins the first over A, then the second over
// B, giving the groups {0, 1, 2} and {3}. A stream with no boards stays alone.
std::vector<std::vector<std::size_t>> read_together(const std::vector<std::vector<std::string>>& boards)
{
    std::vector<std::size_t> parent(boards.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    std::map<std::string, std::size_t> first_stream;
    for (std::size_t stream = 0; stream < boards.size(); ++stream) {
        for (const std::string& board : boards[stream]) {
            const auto [known, added] = first_stream.emplace(board, stream);
            if (!added) {
                const std::size_t a = root_of(parent, known->second);
                const std::size_t b = root_of(parent, stream);
                // The lower index becomes the root, so a group's root is its first stream; where
                // both roots are equal this changes nothing.
                parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    std::vector<std::vector<std::size_t>> groups;
    // There are at most boards.size() groups, so that number is never a group's index and marks a
    // root without one.
    std::vector<std::size_t> group_of(boards.size(), boards.size());
    for (std::size_t stream = 0; stream < boards.size(); ++stream) {
        const std::size_t root = root_of(parent, stream);
        if (group_of[root] == boards.size()) {
            group_of[root] = groups.size();
            groups.emplace_back();
        }
        groups[group_of[root]].push_back(stream);
    }
    return groups;
}

}  // namespace fleet
