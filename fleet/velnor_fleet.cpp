// velnor-fleet: on a fleet's collector, each board's health over a time
// window, from the journal that systemd-journal-remote writes: a table on
// standard output, worst first, and where asked a picture of the readings.
// Exit status: 0, boards found; 1, nothing found; 2, bad usage.

#include "fleet_options.h"
#include "fleet_picture.h"
#include "fleet_summary.h"
#include "fleet_table.h"
#include "journal_source.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int found_boards = 0;
constexpr int nothing_found = 1;
constexpr int bad_usage = 2;

const char* const usage = "usage: velnor-fleet [--directory DIR] [--since TIME] [--until TIME] [--board HOST]...\n"
                          "                    [--interval SECONDS] [--picture FILE.svg]\n"
                          "TIME: now, -N with s, m, h or d, or YYYY-MM-DD[ HH:MM[:SS]] in UTC\n";

std::uint64_t now_usec()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

void add_to_summary(const fleet::journal_entry& entry, void* context)
{
    fleet::add_entry(*static_cast<fleet::fleet_summary*>(context), entry);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t now = now_usec();
    fleet::fleet_options options;
    const char* why = nullptr;
    if (!fleet::parse_options(argc, argv, now, &options, &why)) {
        std::fprintf(stderr, "velnor-fleet: %s\n%s", why, usage);
        return bad_usage;
    }
    if (options.help) {
        std::fputs(usage, stdout);
        return found_boards;
    }
    fleet::fleet_summary summary = fleet::begin_summary(options.interval_usec);
    const fleet::journal_read read = fleet::read_journal(options.directory, {options.since_usec, options.until_usec},
                                                         options.boards, options.board_count, add_to_summary, &summary);
    if (read.open_error < 0) {
        std::fprintf(stderr, "velnor-fleet: %s: cannot read the journal: %s\n", options.directory,
                     std::strerror(-read.open_error));  // NOLINT(concurrency-mt-unsafe): one thread
        return nothing_found;
    }
    if (read.unreadable > 0) {
        std::fprintf(stderr, "velnor-fleet: %s: %llu entries could not be read (a corrupt journal file?)\n",
                     options.directory, static_cast<unsigned long long>(read.unreadable));
    }
    if (summary.boards.empty()) {
        std::fprintf(stderr, "velnor-fleet: %s: no entry of the velnor units in the window\n", options.directory);
        return nothing_found;
    }
    // Silence and "ago" are counted to the window's end, or to now.
    const std::uint64_t end = options.until_usec != UINT64_MAX ? options.until_usec : now;
    fleet::write_table(stdout, summary, end);
    if (options.picture != nullptr) {
        const fleet::picture_data data = fleet::picture_of(summary, end);
        if (!fleet::draw_picture(options.picture, data)) {
            std::fprintf(stderr, "velnor-fleet: %s: the picture could not be drawn\n", options.picture);
            return nothing_found;
        }
    }
    return found_boards;
}
