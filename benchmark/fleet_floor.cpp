// The floors under velnor-fleet: minimal readers of the same journal with
// sd-journal, sharing no code with velnor-fleet, that do nothing with what
// they read.
//
//   fleet_floor [--each-file] [--fields minimal|same] DIRECTORY
//
// The directory as one journal, or each of its files on its own, one after
// another; the fields MESSAGE and _HOSTNAME and the time, each looked up
// (minimal), or the fields velnor-fleet reads, in one pass over the entry
// (same). Prints the number of entries and of bytes read.

#include <systemd/sd-journal.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct totals {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

void read_minimal(sd_journal* journal, totals& read)
{
    while (sd_journal_next(journal) > 0) {
        std::uint64_t usec = 0;
        const void* data = nullptr;
        std::size_t length = 0;
        sd_journal_get_realtime_usec(journal, &usec);
        for (const char* field : {"MESSAGE", "_HOSTNAME"}) {
            if (sd_journal_get_data(journal, field, &data, &length) >= 0) {
                read.bytes += length;
            }
        }
        ++read.entries;
    }
}

void read_same(sd_journal* journal, totals& read)
{
    constexpr std::string_view wanted[] = {
        "MESSAGE=", "_HOSTNAME=", "_MACHINE_ID=", "_BOOT_ID=", "_SYSTEMD_UNIT=", "MESSAGE_ID=", "_CMDLINE="};
    while (sd_journal_next(journal) > 0) {
        std::uint64_t usec = 0;
        sd_journal_get_realtime_usec(journal, &usec);
        const void* data = nullptr;
        std::size_t length = 0;
        sd_journal_restart_data(journal);
        while (sd_journal_enumerate_available_data(journal, &data, &length) > 0) {
            const std::string_view field(static_cast<const char*>(data), length);
            for (const std::string_view name : wanted) {
                if (field.substr(0, name.size()) == name) {
                    read.bytes += length;
                    break;
                }
            }
        }
        ++read.entries;
    }
}

bool read_journal(sd_journal* journal, bool same, totals& read)
{
    if (journal == nullptr) {
        return false;
    }
    if (same) {
        read_same(journal, read);
    } else {
        read_minimal(journal, read);
    }
    sd_journal_close(journal);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    bool each_file = false;
    bool same = false;
    const char* directory = nullptr;
    for (int at = 1; at < argc; ++at) {
        if (std::strcmp(argv[at], "--each-file") == 0) {
            each_file = true;
        } else if (std::strcmp(argv[at], "--fields") == 0 && at + 1 < argc) {
            same = std::strcmp(argv[++at], "same") == 0;
        } else {
            directory = argv[at];
        }
    }
    if (directory == nullptr) {
        std::fputs("usage: fleet_floor [--each-file] [--fields minimal|same] DIRECTORY\n", stderr);
        return 2;
    }
    totals read;
    if (!each_file) {
        sd_journal* journal = nullptr;
        if (sd_journal_open_directory(&journal, directory, 0) < 0 || !read_journal(journal, same, read)) {
            return 1;
        }
    } else {
        DIR* listing = opendir(directory);
        if (listing == nullptr) {
            return 1;
        }
        std::vector<std::string> files;
        while (const dirent* entry = readdir(listing)) {  // NOLINT(concurrency-mt-unsafe): one thread
            const std::string_view name = entry->d_name;
            if (name.find(".journal") != std::string_view::npos) {
                files.push_back(std::string(directory) + "/" + entry->d_name);
            }
        }
        closedir(listing);
        for (const std::string& file : files) {
            const char* paths[] = {file.c_str(), nullptr};
            sd_journal* journal = nullptr;
            if (sd_journal_open_files(&journal, paths, 0) < 0 || !read_journal(journal, same, read)) {
                return 1;
            }
        }
    }
    std::printf("%llu entries, %llu bytes\n", static_cast<unsigned long long>(read.entries),
                static_cast<unsigned long long>(read.bytes));
    return 0;
}
