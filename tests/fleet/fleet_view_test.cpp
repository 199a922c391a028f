// velnor-fleet over real journal directories, written by systemd-journal-remote
// from journal exports made here: several boards, a watchdog reset, an outage,
// bad lines, a corrupt file; and the summary's rules driven entry by entry.

#include "child_process.h"
#include "fleet_options.h"
#include "fleet_picture.h"
#include "fleet_summary.h"
#include "scratch_directory.h"
#include "watchdog_contract.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t second = 1000000;
// 2026-01-01 00:00:00 UTC.
constexpr std::uint64_t start_usec = 1767225600 * second;
constexpr const char* boot_one = "0123456789abcdef0123456789abcdef";
constexpr const char* boot_two = "fedcba9876543210fedcba9876543210";

// An alive line as the collector's journal holds it: journald strips the
// white space that ends a line, its CR LF and the space before.
std::string alive_message(const std::string& host, const char* label, double zone0, double vin)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "alive(%s): 2026-01-01 00:00:00  %s%.1f,44.5,43.2,41.0,-0.0,46.0,VIN:%.3fW CPU:0.567W GPU:0.000W",
                  host.c_str(), label, zone0, vin);
    return text;
}

// One entry of the journal's export format, as a board's upload carries it.
std::string exported(std::uint64_t usec, const std::string& host, const char* boot, const char* unit,
                     const std::string& message, const std::string& extra = "")
{
    return "__REALTIME_TIMESTAMP=" + std::to_string(usec) +
           "\n__MONOTONIC_TIMESTAMP=" + std::to_string(usec % 1000000000) + "\n_BOOT_ID=" + boot +
           "\n_HOSTNAME=" + host + "\n_SYSTEMD_UNIT=" + unit + "\n" + extra + "MESSAGE=" + message + "\n\n";
}

// A journal file written by systemd-journal-remote from `export_text`.
bool write_journal(const scratch_directory& scratch, const std::string& directory, const std::string& name,
                   const std::string& export_text)
{
    const std::string source = scratch.write_file(name + ".export", export_text);
    mkdir(scratch.file(directory).c_str(), 0755);
    const child_result written = run_to_exit(
        JOURNAL_REMOTE_PATH, {"--output=" + scratch.file(directory + "/" + name + ".journal"), source}, {}, 60s);
    return written.exited && written.exit_status == 0;
}

// The fleet: board-a feeds, resets by its watchdog and comes back after an
// outage; board-b sends bad lines beside good ones; board-c sent one line.
std::string fleet_export()
{
    std::string text;
    for (int cycle = 0; cycle < 30; ++cycle) {
        const std::uint64_t at = start_usec + static_cast<std::uint64_t>(cycle) * 10 * second;
        text += exported(at, "board-b", boot_one, "velnor_ini.service",
                         alive_message("board-b", "Temperaturas:", 50.0 + cycle, 2.0));
        text +=
            exported(at + 1000, "board-b", boot_one, "velnor.service", alive_message("board-b", "Temp:", 50.0, 2.0));
        // board-a: silent from the 10th cycle to the 20th, a reset said at the 20th.
        if (cycle < 10 || cycle >= 20) {
            text += exported(at, "board-a", cycle < 10 ? boot_one : boot_two, "velnor_ini.service",
                             alive_message("board-a", "Temperaturas:", 40.0, 1.0));
        }
    }
    // Said by a process that journald did not place in the unit: found by its MESSAGE_ID.
    text += exported(start_usec + 200 * second - 500000, "board-a", boot_two, "init.scope",
                     "velnor_ini: the last reset was the watchdog's",
                     std::string("MESSAGE_ID=") + board::last_reset_message_id + "\nVELNOR_LAST_RESET=watchdog\n");
    text += exported(start_usec + 5 * second, "board-b", boot_one, "velnor_ini.service",
                     "alive(board-b): 2026-01-01 00:00:05  Temperaturas:45.0,44.5,4");
    text += exported(start_usec + 6 * second, "board-b", boot_one, "velnor_ini.service",
                     "alive(board-b): 2026-01-01 00:00:06  Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:x CPU:0.567W "
                     "GPU:0.000W ");
    text += exported(start_usec + 7 * second, "board-b", boot_one, "velnor_ini.service",
                     "Initial Watchdog timeout value: 60\r");
    text += exported(start_usec + 250 * second, "board-c", boot_one, "velnor.service",
                     alive_message("board-c", "Temp:", 30.0, 0.5));
    // Another unit of a board: not the fleet's.
    text += exported(start_usec + 8 * second, "board-d", boot_one, "cron.service", "alive(board-d): not ours");
    return text;
}

child_result fleet_view(const std::vector<std::string>& arguments)
{
    return run_to_exit(VELNOR_FLEET_PATH, arguments, {}, 60s);
}

// The SVG's text with PLplot's character references (&#x62;) read back.
std::string svg_text(const std::string& drawn)
{
    std::string text;
    for (std::size_t at = 0; at < drawn.size();) {
        if (drawn.compare(at, 3, "&#x") == 0) {
            const std::size_t end = drawn.find(';', at);
            if (end != std::string::npos) {
                text += static_cast<char>(std::stoi(drawn.substr(at + 3, end - at - 3), nullptr, 16));
                at = end + 1;
                continue;
            }
        }
        text += drawn[at++];
    }
    return text;
}

class fleet_view_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (access(JOURNAL_REMOTE_PATH, X_OK) != 0) {
            GTEST_SKIP() << JOURNAL_REMOTE_PATH << " is missing (systemd-journal-remote)";
        }
        ASSERT_TRUE(write_journal(scratch(), "journal", "fleet", fleet_export()));
    }

    std::vector<std::string> window(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> arguments = {"--directory", scratch().file("journal"), "--until",
                                              "2026-01-01 00:05:00"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    [[nodiscard]] const scratch_directory& scratch() const { return scratch_; }

  private:
    scratch_directory scratch_;
};

// The rows, worst first: the board that reset, the one with bad lines and the
// one that fell silent, by their own figures.
TEST_F(fleet_view_test, lists_each_board_worst_first_with_its_resets_gaps_and_bad_lines)
{
    const child_result shown = fleet_view(window());
    ASSERT_TRUE(shown.exited);
    EXPECT_EQ(shown.exit_status, 0) << shown.standard_error;
    const std::string& table = shown.standard_output;
    const std::size_t a = table.find("\nboard-a ");
    const std::size_t b = table.find("\nboard-b ");
    const std::size_t c = table.find("\nboard-c ");
    ASSERT_NE(a, std::string::npos) << table;
    ASSERT_NE(b, std::string::npos) << table;
    ASSERT_NE(c, std::string::npos) << table;
    EXPECT_LT(a, c) << "the board that reset comes first";
    EXPECT_LT(c, b) << "a board fallen silent comes before one that sends a bad line now and then";
    EXPECT_EQ(table.find("board-d"), std::string::npos) << "another unit's lines are not the fleet's";
    // board-a: two boots, one reset, the outage from its 10th line to its 20th.
    EXPECT_NE(table.find("board-a              2026-01-01 00:04:50  10 s          2       1     1      0\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("    watchdog reset, said at 2026-01-01 00:03:19\n"), std::string::npos) << table;
    EXPECT_NE(table.find("    gap 2026-01-01 00:01:30 to 2026-01-01 00:03:20, 110 s\n"), std::string::npos) << table;
    // board-b: the truncated and the malformed line, named; the supervisor's report at its start is neither.
    EXPECT_NE(table.find("board-b              2026-01-01 00:04:50  10 s          1       0     0      2\n"),
              std::string::npos)
        << table;
    // board-c: one line, silent at the window's end.
    EXPECT_NE(table.find("board-c              2026-01-01 00:04:10  50 s          1       0     0      0   silent\n"),
              std::string::npos)
        << table;
}

TEST_F(fleet_view_test, shows_the_minimum_mean_and_maximum_of_each_zone_and_rail)
{
    const child_result shown = fleet_view(window({"--board", "board-b"}));
    ASSERT_EQ(shown.exit_status, 0) << shown.standard_error;
    // The supervisor's zone 0 climbs from 50.0 to 79.0, the monitor's stays at 50.0.
    EXPECT_NE(shown.standard_output.find("    zone 0     50.0     57.2     79.0 C\n"), std::string::npos)
        << shown.standard_output;
    EXPECT_NE(shown.standard_output.find("    VIN       2.000    2.000    2.000 W\n"), std::string::npos)
        << shown.standard_output;
    EXPECT_EQ(shown.standard_output.find("board-a"), std::string::npos) << "only the board asked for";
}

struct exit_case {
    std::vector<std::string> arguments;
    int status;
    const char* said;
};

TEST_F(fleet_view_test, says_why_it_found_nothing_or_was_asked_wrongly)
{
    mkdir(scratch().file("empty").c_str(), 0755);
    const exit_case cases[] = {
        {{"--directory", scratch().file("journal"), "--since", "2025-01-01", "--until", "2025-06-01"},
         1,
         "no entry of the velnor units in the window"},
        {{"--directory", scratch().file("empty")}, 1, "no entry of the velnor units in the window"},
        {{"--directory", scratch().file("missing")}, 1, "cannot read the journal"},
        {window({"--board", "board-z"}), 1, "no entry of the velnor units in the window"},
        {{"--since"}, 2, "usage:"},
        {{"--since", "yesterday"}, 2, "--since takes"},
        {{"--interval", "0"}, 2, "--interval takes"},
        {{"--frobnicate", "1"}, 2, "an option not known"},
        {window({"--since", "2026-01-02"}), 2, "--since is after --until"},
    };
    for (const exit_case& c : cases) {
        const child_result shown = fleet_view(c.arguments);
        ASSERT_TRUE(shown.exited);
        EXPECT_EQ(shown.exit_status, c.status) << c.arguments.front();
        EXPECT_NE(shown.standard_error.find(c.said), std::string::npos) << shown.standard_error;
        EXPECT_EQ(shown.standard_output, "") << c.arguments.front();
    }
}

// A corrupt file costs its own entries, never the others'.
TEST_F(fleet_view_test, reads_on_past_a_corrupt_journal_file)
{
    ASSERT_TRUE(write_journal(
        scratch(), "journal", "other",
        exported(start_usec, "board-e", boot_one, "velnor.service", alive_message("board-e", "Temp:", 30.0, 0.5))));
    {
        std::fstream damaged(scratch().file("journal/other.journal"), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(damaged.is_open());
        damaged.seekp(300);
        const std::string garbage(4096, '\xa5');
        damaged.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const child_result shown = fleet_view(window());
    EXPECT_EQ(shown.exit_status, 0) << shown.standard_error;
    EXPECT_NE(shown.standard_output.find("\nboard-a "), std::string::npos) << shown.standard_output;
    EXPECT_NE(shown.standard_output.find("\nboard-b "), std::string::npos) << shown.standard_output;
}

// A file still being written (or whose writer died) is marked online in its
// header: its entries still count.
TEST_F(fleet_view_test, reads_a_journal_file_that_is_still_being_written)
{
    {
        std::fstream online(scratch().file("journal/fleet.journal"), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(online.is_open());
        // The header's state byte, after the signature and the two flag words: 1 is online.
        online.seekp(16);
        online.put('\x01');
    }
    const child_result shown = fleet_view(window());
    EXPECT_EQ(shown.exit_status, 0) << shown.standard_error;
    EXPECT_NE(shown.standard_output.find("\nboard-a "), std::string::npos) << shown.standard_output;
    EXPECT_NE(shown.standard_output.find("\nboard-c "), std::string::npos) << shown.standard_output;
}

TEST_F(fleet_view_test, draws_the_picture_as_svg)
{
    const std::string picture = scratch().file("fleet.svg");
    const child_result shown = fleet_view(window({"--picture", picture}));
    ASSERT_EQ(shown.exit_status, 0) << shown.standard_error;
    const std::string drawn = scratch().read_file("fleet.svg");
    EXPECT_EQ(drawn.rfind("<?xml", 0), 0U) << drawn.substr(0, 80);
    EXPECT_NE(drawn.find("<svg"), std::string::npos);
    EXPECT_NE(drawn.find("</svg>"), std::string::npos);
    for (const char* title : {"board-a: temperatures", "board-b: power rails", "board-c: temperatures"}) {
        EXPECT_NE(svg_text(drawn).find(title), std::string::npos) << title;
    }
    const child_result refused = fleet_view(window({"--picture", scratch().file("missing/fleet.svg")}));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.standard_error.find("the picture could not be drawn"), std::string::npos);
}

// ---- the summary's rules, entry by entry

fleet::journal_entry alive_entry(std::uint64_t usec, const char* host, const char* boot, const std::string& message)
{
    return {usec, host, boot, fleet::entry_kind::supervisor, message};
}

TEST(fleet_summary, marks_a_gap_only_past_two_intervals)
{
    fleet::fleet_summary summary = fleet::begin_summary(10 * second);
    const std::string line = alive_message("n", "Temperaturas:", 45.0, 1.0);
    const std::uint64_t times[] = {0, 10, 20, 40, 41, 62, 72};  // 20 s is no gap, 21 s is
    for (const std::uint64_t at : times) {
        fleet::add_entry(summary, alive_entry(start_usec + at * second, "n", boot_one, line));
    }
    ASSERT_EQ(summary.boards.size(), 1U);
    const fleet::board_summary& board = summary.boards[0];
    ASSERT_EQ(board.gaps.size(), 1U);
    EXPECT_EQ(board.gaps[0].from_usec, start_usec + 41 * second);
    EXPECT_EQ(board.gaps[0].to_usec, start_usec + 62 * second);
    EXPECT_EQ(board.alive_lines, 7U);
    EXPECT_EQ(board.boots.size(), 1U);
}

TEST(fleet_summary, keeps_unreadable_sensors_out_of_the_figures)
{
    fleet::fleet_summary summary = fleet::begin_summary(10 * second);
    fleet::add_entry(summary, alive_entry(start_usec, "n", boot_one,
                                          "alive(n): 2026-01-01 00:00:00  Temp:nan,1.0,1.0,1.0,1.0,1.0,"
                                          "VIN:nanW CPU:1.000W GPU:1.000W \r"));
    fleet::add_entry(summary,
                     alive_entry(start_usec + 10 * second, "n", boot_one, alive_message("n", "Temp:", 40.0, 3.0)));
    const fleet::board_summary& board = summary.boards[0];
    EXPECT_EQ(board.zones[0].count, 1U);
    EXPECT_EQ(board.zones[0].unreadable, 1U);
    EXPECT_DOUBLE_EQ(fleet::mean(board.zones[0]), 40.0);
    EXPECT_DOUBLE_EQ(board.rails[0].maximum, 3.0);
    EXPECT_EQ(board.rails[0].unreadable, 1U);
}

// The bins stay as many however long the lines run; the picture's data is
// their means, at each bin's middle, with the resets and gaps in hours.
TEST(fleet_summary, keeps_a_fixed_number_of_bins_as_the_window_grows)
{
    fleet::fleet_summary summary = fleet::begin_summary(10 * second);
    const std::string line = alive_message("n", "Temperaturas:", 45.0, 1.0);
    const std::uint64_t week = std::uint64_t{7} * 24 * 3600;
    for (std::uint64_t at = 0; at <= week; at += 600) {
        fleet::add_entry(summary, alive_entry(start_usec + at * second, "n", boot_one, line));
    }
    fleet::add_entry(summary, {start_usec + 3600 * second, "n", boot_one, fleet::entry_kind::last_reset, "reset"});
    const fleet::board_summary& board = summary.boards[0];
    EXPECT_EQ(board.bins.size(), fleet::picture_bins);
    EXPECT_GE(summary.bin_usec * fleet::picture_bins, week * second);
    EXPECT_LT(summary.bin_usec * fleet::picture_bins / 2, week * second);
    const fleet::picture_data data = fleet::picture_of(summary, start_usec + week * second);
    ASSERT_EQ(data.boards.size(), 1U);
    const fleet::series_points& zone0 = data.boards[0].series[0];
    ASSERT_FALSE(zone0.hours.empty());
    for (const double value : zone0.values) {
        EXPECT_DOUBLE_EQ(value, 45.0);
    }
    EXPECT_LE(zone0.hours.size(), fleet::picture_bins);
    EXPECT_NEAR(data.span_hours, 168.0, 1e-9);
    ASSERT_EQ(data.boards[0].reset_hours.size(), 1U);
    EXPECT_NEAR(data.boards[0].reset_hours[0], 1.0, 1e-9);
    EXPECT_EQ(data.boards[0].series[6].name, "VIN");
}

// A fleet of a hundred boards on one page: unscaled, PLplot's labels would
// outgrow the panels and it would refuse them, and a refused call is a failure.
TEST(fleet_picture, draws_a_hundred_boards_on_one_page)
{
    fleet::fleet_summary summary = fleet::begin_summary(10 * second);
    for (int board = 0; board < 100; ++board) {
        const std::string host = "board-" + std::to_string(board);
        for (std::uint64_t at = 0; at < 3; ++at) {
            fleet::add_entry(summary, {start_usec + at * 10 * second, host, boot_one, fleet::entry_kind::supervisor,
                                       alive_message(host, "Temperaturas:", 40.0 + board, 1.0)});
        }
    }
    const scratch_directory scratch;
    const std::string picture = scratch.file("fleet.svg");
    EXPECT_TRUE(fleet::draw_picture(picture.c_str(), fleet::picture_of(summary, start_usec + 30 * second)));
    const std::string drawn = scratch.read_file("fleet.svg");
    EXPECT_NE(svg_text(drawn).find("board-99: temperatures"), std::string::npos);
    EXPECT_NE(drawn.find("</svg>"), std::string::npos);
}

struct time_case {
    const char* text;
    bool valid;
    std::uint64_t usec;
};

TEST(fleet_options, reads_the_times_it_is_given)
{
    const std::uint64_t now = start_usec + std::uint64_t{3} * 86400 * second;
    const time_case cases[] = {
        {"now", true, now},
        {"-30s", true, now - 30 * second},
        {"-5m", true, now - 300 * second},
        {"-2h", true, now - 7200 * second},
        {"-1d", true, now - 86400 * second},
        {"2026-01-01", true, start_usec},
        {"2026-01-01 01:02", true, start_usec + 3720 * second},
        {"2026-01-01 01:02:03", true, start_usec + 3723 * second},
        {"-5", false, 0},
        {"-5w", false, 0},
        {"-5dd", false, 0},
        {"yesterday", false, 0},
        {"2026-01-01 01", false, 0},
        {"2026-01-01T01:02:03", false, 0},
        {"2026-01-01 01:02:03x", false, 0},
        {"", false, 0},
    };
    for (const time_case& c : cases) {
        std::uint64_t usec = 0;
        EXPECT_EQ(fleet::parse_time(c.text, now, &usec), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(usec, c.usec) << c.text;
        }
    }
}

}  // namespace
