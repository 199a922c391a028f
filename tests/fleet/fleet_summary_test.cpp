// The summary's rules, entry by entry: a board is its machine; a gap is a
// time without any entry of the units, judged by the interval of each boot;
// silence; the ranking; and the picture's bins, which keep each bin's least
// and greatest reading beside its mean.

#include "case_name.h"
#include "fleet_journal.h"
#include "fleet_picture.h"
#include "fleet_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

fleet::journal_entry entry_of(std::uint64_t usec, const char* host, const char* boot, const std::string& message,
                              fleet::entry_kind kind = fleet::entry_kind::supervisor, const char* command_line = "",
                              const char* machine = "")
{
    return {usec, machine, host, boot, kind, message, command_line};
}

const std::string nominal = alive_message("n", "Temperaturas:", 45.0, 1.0);

TEST(fleet_summary, marks_a_gap_only_past_two_intervals)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    const std::uint64_t times[] = {0, 10, 20, 40, 41, 62, 72};  // 20 s is no gap, 21 s is
    for (const std::uint64_t at : times) {
        fleet::add_entry(summary, entry_of(start_usec + at * second, "n", boot_one, nominal));
    }
    ASSERT_EQ(summary.boards.size(), 1U);
    const fleet::board_summary& board = summary.boards[0];
    ASSERT_EQ(board.gaps.size(), 1U);
    EXPECT_EQ(board.gaps[0].from_usec, start_usec + 41 * second);
    EXPECT_EQ(board.gaps[0].to_usec, start_usec + 62 * second);
    EXPECT_EQ(board.alive_lines, 7U);
    EXPECT_EQ(board.boots.size(), 1U);
}

// Each line of the units is a sign of life, whatever it holds: a line cut
// short between two good ones leaves no gap.
TEST(fleet_summary, takes_a_bad_line_as_a_sign_of_life)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    for (std::uint64_t at = 0; at <= 60; at += 10) {
        const bool cut = at == 20 || at == 30;
        fleet::add_entry(summary, entry_of(start_usec + at * second, "n", boot_one,
                                           cut ? "alive(n): 2026-01-01 00:00:00  Temperaturas:45.0,4" : nominal));
    }
    const fleet::board_summary& board = summary.boards[0];
    EXPECT_EQ(board.bad_line_count, 2U);
    EXPECT_TRUE(board.gaps.empty());
    EXPECT_EQ(board.alive_lines, 5U);
}

// A boot's interval is its supervisor's, from its command line as the
// journal keeps it, or the one it fitted to a driver that cannot set a
// timeout; the monitor's 10 s where it is longer; --interval over all.
struct interval_case {
    std::string name;
    std::uint64_t override_seconds;
    const char* command_line;
    const char* first_line;  // the supervisor's first line
    bool monitor;
    std::uint64_t spacing_seconds;  // between the supervisor's lines
    std::size_t gaps;
    std::uint64_t interval_seconds;
};

class fleet_interval : public ::testing::TestWithParam<interval_case> {};

TEST_P(fleet_interval, is_learned_for_each_boot)
{
    const interval_case& c = GetParam();
    fleet::fleet_summary summary = fleet::begin_summary(c.override_seconds * second);
    if (c.monitor) {
        fleet::add_entry(summary, entry_of(start_usec, "n", boot_one, "Entrado en velnr...n.",
                                           fleet::entry_kind::monitor, "/usr/bin/velnor"));
    }
    fleet::add_entry(summary,
                     entry_of(start_usec, "n", boot_one, c.first_line, fleet::entry_kind::supervisor, c.command_line));
    for (std::uint64_t line = 1; line <= 6; ++line) {
        const std::uint64_t at = start_usec + line * c.spacing_seconds * second;
        fleet::add_entry(summary, entry_of(at, "n", boot_one, nominal, fleet::entry_kind::supervisor, c.command_line));
        if (c.monitor) {
            fleet::add_entry(summary, entry_of(at + 1, "n", boot_one, alive_message("n", "Temp:", 45.0, 1.0),
                                               fleet::entry_kind::monitor, "/usr/bin/velnor"));
        }
    }
    const fleet::board_summary& board = summary.boards[0];
    EXPECT_EQ(board.gaps.size(), c.gaps);
    EXPECT_EQ(fleet::interval_of(summary, board), c.interval_seconds * second);
}

INSTANTIATE_TEST_SUITE_P(
    cases, fleet_interval,
    ::testing::Values(
        interval_case{"the_packages", 0, "/usr/sbin/velnor_ini 60 10", "Initial Watchdog timeout value: 60", false, 10,
                      0, 10},
        interval_case{"a_drop_ins_longer_one", 0, "/usr/sbin/velnor_ini 120 30", "Initial Watchdog timeout value: 120",
                      false, 30, 0, 30},
        interval_case{"a_drop_ins_shorter_one", 0, "@velnor_ini 10 2", "Initial Watchdog timeout value: 10", false, 5,
                      6, 2},
        interval_case{"not_in_the_journal", 0, "", "Initial Watchdog timeout value: 60", false, 30, 6, 10},
        interval_case{"fitted_to_the_driver", 0, "/usr/sbin/velnor_ini 60 10",
                      "Watchdog timeout cannot be set: kept at the driver's 6 s, kicked every 3 s", false, 10, 6, 3},
        interval_case{"the_monitors_beside_a_shorter_one", 0, "/usr/sbin/velnor_ini 10 2",
                      "Initial Watchdog timeout value: 10", true, 15, 0, 10},
        interval_case{"overridden", 10, "/usr/sbin/velnor_ini 120 30", "Initial Watchdog timeout value: 120", false, 30,
                      6, 10}),
    case_name{});

// A new boot learns its interval anew; a gap across the reboot is judged by
// the longer of the two.
TEST(fleet_summary, learns_the_interval_anew_at_each_boot)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    fleet::add_entry(summary,
                     entry_of(start_usec, "n", boot_one, nominal, fleet::entry_kind::supervisor, "velnor_ini 120 30"));
    fleet::add_entry(summary, entry_of(start_usec + 30 * second, "n", boot_one, nominal, fleet::entry_kind::supervisor,
                                       "velnor_ini 120 30"));
    // Rebooted with the package's 10 s, 50 s after the last line: within two of the old boot's 30 s.
    fleet::add_entry(summary, entry_of(start_usec + 80 * second, "n", boot_two, nominal, fleet::entry_kind::supervisor,
                                       "velnor_ini 60 10"));
    fleet::add_entry(summary, entry_of(start_usec + 110 * second, "n", boot_two, nominal, fleet::entry_kind::supervisor,
                                       "velnor_ini 60 10"));
    const fleet::board_summary& board = summary.boards[0];
    ASSERT_EQ(board.boots.size(), 2U);
    EXPECT_EQ(board.boots[0].interval_usec, 30 * second);
    EXPECT_EQ(board.boots[1].interval_usec, 10 * second);
    ASSERT_EQ(board.gaps.size(), 1U) << "30 s in a boot of 10 s";
    EXPECT_EQ(board.gaps[0].from_usec, start_usec + 80 * second);
}

TEST(fleet_summary, keys_a_board_by_its_machine_and_by_its_host_without_one)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    fleet::add_entry(summary, entry_of(start_usec, "debian-board", boot_one, nominal, fleet::entry_kind::supervisor, "",
                                       machine_one));
    fleet::add_entry(summary, entry_of(start_usec + 1, "debian-board", boot_two, nominal, fleet::entry_kind::supervisor,
                                       "", machine_two));
    fleet::add_entry(summary, entry_of(start_usec + 2, "debian-board", boot_one, nominal));
    fleet::add_entry(summary, entry_of(start_usec + 10 * second, "debian-board", boot_one, nominal,
                                       fleet::entry_kind::supervisor, "", machine_one));
    ASSERT_EQ(summary.boards.size(), 3U);
    EXPECT_EQ(fleet::machines_named(summary, "debian-board"), 3U);
    for (const fleet::board_summary& board : summary.boards) {
        EXPECT_EQ(board.boots.size(), 1U) << board.key;
        EXPECT_TRUE(board.gaps.empty()) << board.key;
    }
    EXPECT_EQ(summary.boards[0].key, machine_one);
    EXPECT_EQ(summary.boards[0].alive_lines, 2U);
    EXPECT_EQ(summary.boards[2].key, "host:debian-board");
    EXPECT_EQ(fleet::machine_tag(summary, summary.boards[0]), "11111111");
}

// A machine is told apart from the others of its name by the start of its
// ID, as long as it takes; alone with its name, by nothing.
TEST(fleet_summary, tags_a_machine_by_as_much_of_its_id_as_tells_it_apart)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    const char* cloned[] = {"00000000000000000000005eed000061", "00000000000000000000005eed000062",
                            "77777777777777777777777777777777"};
    for (const char* machine : cloned) {
        fleet::add_entry(summary, entry_of(start_usec, machine[0] == '7' ? "alone" : "debian-board", boot_one, nominal,
                                           fleet::entry_kind::supervisor, "", machine));
    }
    ASSERT_EQ(summary.boards.size(), 3U);
    EXPECT_EQ(fleet::machine_tag(summary, summary.boards[0]), cloned[0]);
    EXPECT_EQ(fleet::machine_tag(summary, summary.boards[1]), cloned[1]);
    EXPECT_EQ(fleet::machine_tag(summary, summary.boards[2]), "");
}

// Silent now first, then the watchdog's resets, then gaps, then bad lines.
TEST(fleet_summary, ranks_a_board_silent_now_first)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    const std::uint64_t end = start_usec + 600 * second;
    // From `from` to `to` every 10 s, but for the two lines after `skip`.
    const auto feed = [&summary](const char* host, std::uint64_t from, std::uint64_t to, std::uint64_t skip) {
        for (std::uint64_t at = from; at <= to; at += 10) {
            if (skip == 0 || at < skip || at > skip + 10) {
                fleet::add_entry(summary, entry_of(start_usec + at * second, host, boot_one, nominal));
            }
        }
    };
    feed("reset", 0, 600, 0);
    fleet::add_entry(summary,
                     entry_of(start_usec + 5 * second, "reset", boot_one, "reset", fleet::entry_kind::last_reset));
    feed("gapped", 0, 600, 300);
    feed("fine", 0, 600, 0);
    feed("quiet", 0, 400, 0);
    feed("quieter", 0, 300, 0);
    std::vector<std::string> order;
    for (const fleet::board_summary* board : fleet::worst_first(summary, end)) {
        order.push_back(board->host);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"quieter", "quiet", "reset", "gapped", "fine"}));
    const auto find = [&summary](const char* host) {
        return *std::find_if(summary.boards.begin(), summary.boards.end(),
                             [host](const fleet::board_summary& board) { return board.host == host; });
    };
    EXPECT_EQ(fleet::health_of(summary, find("quiet"), end), fleet::health::critical);
    EXPECT_EQ(fleet::health_of(summary, find("reset"), end), fleet::health::critical);
    EXPECT_EQ(fleet::health_of(summary, find("gapped"), end), fleet::health::warning);
    EXPECT_EQ(fleet::health_of(summary, find("fine"), end), fleet::health::ok);
}

TEST(fleet_summary, keeps_unreadable_sensors_out_of_the_figures)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    fleet::add_entry(summary, entry_of(start_usec, "n", boot_one,
                                       "alive(n): 2026-01-01 00:00:00  Temp:nan,1.0,1.0,1.0,1.0,1.0,"
                                       "VIN:nanW CPU:1.000W GPU:1.000W \r",
                                       fleet::entry_kind::monitor));
    fleet::add_entry(summary, entry_of(start_usec + 10 * second, "n", boot_one, alive_message("n", "Temp:", 40.0, 3.0),
                                       fleet::entry_kind::monitor));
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
    fleet::fleet_summary summary = fleet::begin_summary(0);
    const std::uint64_t week = std::uint64_t{7} * 24 * 3600;
    for (std::uint64_t at = 0; at <= week; at += 10) {
        fleet::add_entry(summary, entry_of(start_usec + at * second, "n", boot_one, nominal));
    }
    fleet::add_entry(summary,
                     entry_of(start_usec + 3600 * second, "n", boot_one, "reset", fleet::entry_kind::last_reset));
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
    EXPECT_LT(data.boards[0].silent_from_hours, 0.0) << "not silent at the window's end";
}

// One hot reading in a week is drawn at its height: each bin keeps its
// least and greatest reading beside its mean, however far the bins widen.
TEST(fleet_summary, keeps_a_single_peak_in_a_week_at_its_height)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    const std::uint64_t week = std::uint64_t{7} * 24 * 3600;
    for (std::uint64_t at = 0; at <= week; at += 10) {
        const double zone0 = at == std::uint64_t{3} * 86400 ? 71.5 : 40.0 + static_cast<double>(at % 60) / 12.0;
        fleet::add_entry(summary, entry_of(start_usec + at * second, "n", boot_one,
                                           alive_message("n", "Temperaturas:", zone0, 1.0)));
    }
    const fleet::picture_data data = fleet::picture_of(summary, start_usec + week * second);
    const fleet::series_points& zone0 = data.boards[0].series[0];
    EXPECT_DOUBLE_EQ(*std::max_element(zone0.highs.begin(), zone0.highs.end()), 71.5);
    EXPECT_DOUBLE_EQ(*std::min_element(zone0.lows.begin(), zone0.lows.end()), 40.0);
    EXPECT_LT(*std::max_element(zone0.values.begin(), zone0.values.end()), 43.0) << "the mean hides the peak";
}

// A board silent now is marked from its last line to the window's end, and
// the picture spans to that end.
TEST(fleet_summary, marks_a_board_silent_now_to_the_windows_end)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    for (std::uint64_t at = 0; at <= 3600; at += 10) {
        fleet::add_entry(summary, entry_of(start_usec + at * second, "n", boot_one, nominal));
    }
    const fleet::picture_data data = fleet::picture_of(summary, start_usec + 7200 * second);
    EXPECT_NEAR(data.boards[0].silent_from_hours, 1.0, 1e-9);
    EXPECT_NEAR(data.span_hours, 2.0, 1e-9);
}

// A fleet of a hundred boards on one page: unscaled, PLplot's labels would
// outgrow the panels and it would refuse them, and a refused call is a failure.
TEST(fleet_picture, draws_a_hundred_boards_on_one_page)
{
    fleet::fleet_summary summary = fleet::begin_summary(0);
    std::vector<std::string> hosts;
    for (std::size_t board = 0; board < 100; ++board) {
        hosts.push_back("board-" + std::to_string(board));
    }
    for (std::size_t board = 0; board < 100; ++board) {
        const std::string message =
            alive_message(hosts[board], "Temperaturas:", 40.0 + static_cast<double>(board), 1.0);
        for (std::uint64_t at = 0; at < 3; ++at) {
            fleet::add_entry(summary, {start_usec + at * 10 * second, "", hosts[board], boot_one,
                                       fleet::entry_kind::supervisor, message, ""});
        }
    }
    const scratch_directory scratch;
    const std::string picture = scratch.file("fleet.svg");
    EXPECT_TRUE(fleet::draw_picture(picture.c_str(), fleet::picture_of(summary, start_usec + 30 * second)));
    const std::string drawn = scratch.read_file("fleet.svg");
    EXPECT_NE(svg_text(drawn).find("board-99: temperatures"), std::string::npos);
    EXPECT_NE(drawn.find("</svg>"), std::string::npos);
}

}  // namespace
