// velnor-fleet: on a fleet's collector, each board's health over a time
// window, from the journal that systemd-journal-remote writes: the source
// (journal_source), its summary (fleet_summary), and the views of it: the
// table, JSON, OpenMetrics, the monitoring check's status line and the
// picture. Exit status: 0, boards shown; 1, none (nothing found in the
// window, a journal that cannot be read, a picture that cannot be drawn);
// 2, bad usage; with --check, the monitoring plugins' statuses instead.

#include "fleet_check.h"
#include "fleet_json.h"
#include "fleet_metrics.h"
#include "fleet_options.h"
#include "fleet_picture.h"
#include "fleet_summary.h"
#include "fleet_table.h"
#include "fleet_time.h"
#include "journal_source.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int shown = 0;
constexpr int not_shown = 1;
constexpr int bad_usage = 2;

const char* const usage =
    "usage: velnor-fleet [--directory DIR]... [--since TIME] [--until TIME] [--board HOST|MACHINE]...\n"
    "                    [--interval SECONDS] [--output table|json|openmetrics] [--check] [--picture FILE.svg]\n"
    "TIME: now, -N with s, m, h or d, or YYYY-MM-DD[ HH:MM[:SS]] in UTC\n";

std::uint64_t now_usec()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * fleet::usec_per_second +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

void add_to_summary(const fleet::journal_entry& entry, void* context)
{
    fleet::add_entry(*static_cast<fleet::fleet_summary*>(context), entry);
}

// Where nothing can be shown: said on standard error, and with --check as its status line too.
int nothing_shown(const fleet::fleet_options& options, const char* why)
{
    std::fprintf(stderr, "velnor-fleet: %s\n", why);
    return options.check ? fleet::write_unknown(stdout, why) : not_shown;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t now = now_usec();
    fleet::fleet_options options;
    fleet::option_error why{};
    if (!fleet::parse_options(argc, argv, now, &options, &why)) {
        std::fprintf(stderr, "velnor-fleet: %s\n%s", why.text, usage);
        return options.check ? fleet::write_unknown(stdout, why.text) : bad_usage;
    }
    if (options.help) {
        std::fputs(usage, stdout);
        return shown;
    }
    if (options.directory_count == 0) {
        options.directories[options.directory_count++] = fleet::default_directory;
    }
    fleet::fleet_summary summary = fleet::begin_summary(options.interval_usec);
    const fleet::journal_read read = fleet::read_journal({options.directories,
                                                          options.directory_count,
                                                          {options.since_usec, options.until_usec},
                                                          options.boards,
                                                          options.board_count},
                                                         add_to_summary, &summary);
    if (read.open_error < 0) {
        char said[512];
        std::snprintf(said, sizeof said, "%s: cannot read the journal: %s",
                      read.failed_directory != nullptr ? read.failed_directory : options.directories[0],
                      std::strerror(-read.open_error));  // NOLINT(concurrency-mt-unsafe): one thread
        return nothing_shown(options, said);
    }
    if (read.unreadable > 0) {
        std::fprintf(stderr, "velnor-fleet: %llu entries could not be read (a corrupt journal file?)\n",
                     static_cast<unsigned long long>(read.unreadable));
    }
    if (summary.boards.empty()) {
        return nothing_shown(options, "no entry of the velnor units in the window");
    }
    // Silence and "ago" are counted to the window's end, or to now.
    const std::uint64_t end = options.until_usec != UINT64_MAX ? options.until_usec : now;
    int status = shown;
    if (options.check) {
        status = fleet::write_check(stdout, summary, end);
    }
    switch (options.output) {
    case fleet::output_format::table:
        fleet::write_table(stdout, summary, end);
        break;
    case fleet::output_format::json:
        fleet::write_json(stdout, summary, end);
        break;
    case fleet::output_format::openmetrics:
        fleet::write_metrics(stdout, summary, end);
        break;
    }
    if (options.picture != nullptr && !fleet::draw_picture(options.picture, fleet::picture_of(summary, end))) {
        std::fprintf(stderr, "velnor-fleet: %s: the picture could not be drawn\n", options.picture);
        return options.check ? fleet::check_unknown : not_shown;
    }
    // Standard output that could not be written (a full disk under a textfile
    // collector's file) shows nothing.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("velnor-fleet: standard output could not be written\n", stderr);
        return options.check ? fleet::check_unknown : not_shown;
    }
    return status;
}
