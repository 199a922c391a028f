// velnor-fleet over real journal directories, written by systemd-journal-remote
// from journal exports made here: several boards, a watchdog reset, an outage,
// bad lines, a corrupt file, the collector's own layout of one file a host,
// two collectors, and the monitoring check's statuses.

#include "fleet_journal.h"
#include "watchdog_contract.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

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

class fleet_view_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!journal_remote_present()) {
            GTEST_SKIP() << JOURNAL_REMOTE_PATH << " is missing (systemd-journal-remote)";
        }
        ASSERT_TRUE(write_journal(scratch(), "journal", "fleet", fleet_export()));
    }

    std::vector<std::string> window(std::vector<std::string> more = {}, const std::string& directory = "journal") const
    {
        std::vector<std::string> arguments = {"--directory", scratch().file(directory), "--until",
                                              "2026-01-01 00:05:00"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    [[nodiscard]] const scratch_directory& scratch() const { return scratch_; }

  private:
    scratch_directory scratch_;
};

// The rows, worst first: the board silent now, then the one that reset, then
// the one with bad lines, by their own figures.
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
    EXPECT_LT(c, a) << "a board silent now comes first";
    EXPECT_LT(a, b) << "a board that reset comes before one that sends a bad line now and then";
    EXPECT_EQ(table.find("board-d"), std::string::npos) << "another unit's lines are not the fleet's";
    // board-a: two boots, one reset, the outage from its 10th line to the reset's line.
    EXPECT_NE(table.find("board-a              2026-01-01 00:04:50  10 s          2       1     1      0\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("    watchdog reset, said at 2026-01-01 00:03:19\n"), std::string::npos) << table;
    EXPECT_NE(table.find("    gap 2026-01-01 00:01:30 to 2026-01-01 00:03:20, 110 s\n"), std::string::npos) << table;
    // board-b: the truncated and the malformed line, named; the supervisor's report at its start is neither;
    // and none of them leaves a gap: a bad line is a sign of life.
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
        {{"--directory", scratch().file("missing")}, 1, "missing: cannot read the journal"},
        {{"--directory", scratch().file("journal"), "--directory", scratch().file("missing")},
         1,
         "missing: cannot read the journal"},
        {window({"--board", "board-z"}), 1, "no entry of the velnor units in the window"},
        {{"--since"}, 2, "--since needs a value"},
        {{"--since", "yesterday"}, 2, "--since takes"},
        {{"--since=yesterday"}, 2, "--since takes"},
        {{"--interval", "0"}, 2, "--interval takes"},
        {{"--no-such-option"}, 2, "--no-such-option is not an option"},
        {{"--frobnicate", "1"}, 2, "--frobnicate is not an option"},
        {{"frobnicate"}, 2, "frobnicate is not an option"},
        {{"--output", "xml"}, 2, "--output takes table, json or openmetrics"},
        {{"--check", "--output", "json"}, 3, "--check writes its status line"},
        {window({"--since", "2026-01-02"}), 2, "--since is after --until"},
    };
    for (const exit_case& c : cases) {
        const child_result shown = fleet_view(c.arguments);
        ASSERT_TRUE(shown.exited);
        EXPECT_EQ(shown.exit_status, c.status) << c.arguments.front();
        EXPECT_NE(shown.standard_error.find(c.said), std::string::npos) << shown.standard_error;
        if (c.status != 3) {
            EXPECT_EQ(shown.standard_output, "") << c.arguments.front();
        }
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

// The collector's default layout, one file a sending host (and a host's
// rotated file beside its own), gives the very table of one stream; so do
// two collectors' directories, read as one fleet.
TEST_F(fleet_view_test, reads_the_collectors_layout_of_a_file_a_host_as_one_stream)
{
    std::string by_host[3];
    std::string rotated;
    std::size_t start = 0;
    const std::string text = fleet_export();
    for (std::size_t end = text.find("\n\n"); end != std::string::npos; end = text.find("\n\n", start)) {
        const std::string entry = text.substr(start, end + 2 - start);
        start = end + 2;
        for (int board = 0; board < 3; ++board) {
            if (entry.find(std::string("_HOSTNAME=board-") + static_cast<char>('a' + board) + "\n") !=
                std::string::npos) {
                // board-a's first boot went to a file since rotated.
                (board == 0 && entry.find(boot_one) != std::string::npos ? rotated : by_host[board]) += entry;
            }
        }
    }
    ASSERT_TRUE(write_journal(scratch(), "split", "remote-board-a", by_host[0]));
    ASSERT_TRUE(write_journal(scratch(), "split", "remote-board-a@0005f3a1b2c3d4e5-0123456789abcdef", rotated));
    ASSERT_TRUE(write_journal(scratch(), "split", "remote-board-b", by_host[1]));
    ASSERT_TRUE(write_journal(scratch(), "second", "remote-board-c", by_host[2]));
    const child_result stream = fleet_view(window());
    const child_result split = fleet_view(window({"--directory", scratch().file("second")}, "split"));
    ASSERT_EQ(stream.exit_status, 0) << stream.standard_error;
    ASSERT_EQ(split.exit_status, 0) << split.standard_error;
    EXPECT_EQ(split.standard_output, stream.standard_output);
}

// A board whose host name changed twice within the window has its entries
// in two hosts' files, one of them with a hole where the other's lie: read
// together, its lines still come in time order, and no gap is seen where
// there was none (read one file after the other, the hole would be one).
TEST_F(fleet_view_test, reads_a_board_in_two_files_in_time_order)
{
    std::string old_file;
    std::string new_file;
    const std::string machine = std::string("_MACHINE_ID=") + machine_one + "\n";
    for (int cycle = 0; cycle < 30; ++cycle) {
        const std::uint64_t at = start_usec + static_cast<std::uint64_t>(cycle) * 10 * second;
        const bool renamed = cycle >= 10 && cycle < 20;
        const std::string host = renamed ? "new-name" : "old-name";
        (renamed ? new_file : old_file) += exported(at, host, boot_one, "velnor_ini.service",
                                                    alive_message(host, "Temperaturas:", 40.0, 1.0), machine);
    }
    ASSERT_TRUE(write_journal(scratch(), "renamed", "remote-a-old-name", old_file));
    ASSERT_TRUE(write_journal(scratch(), "renamed", "remote-b-new-name", new_file));
    const child_result shown =
        fleet_view({"--directory", scratch().file("renamed"), "--until", "2026-01-01 00:05:00", "--output", "json"});
    ASSERT_EQ(shown.exit_status, 0) << shown.standard_error;
    EXPECT_NE(shown.standard_output.find("\"gaps\":[]"), std::string::npos) << shown.standard_output;
    EXPECT_NE(shown.standard_output.find("\"alive_lines\":30"), std::string::npos) << shown.standard_output;
    EXPECT_EQ(shown.standard_output.find("\n{"), std::string::npos) << "one board: " << shown.standard_output;
}

// Two machines cloned from one image go by the same host name: two rows, each
// saying so, never one with both boards' boots and readings.
TEST_F(fleet_view_test, tells_two_machines_of_one_name_apart)
{
    std::string text;
    for (int cycle = 0; cycle < 6; ++cycle) {
        const std::uint64_t at = start_usec + static_cast<std::uint64_t>(cycle) * 10 * second;
        for (const char* machine : {machine_one, machine_two}) {
            text += exported(at, "debian-board", machine == machine_one ? boot_one : boot_two, "velnor_ini.service",
                             alive_message("debian-board", "Temperaturas:", machine == machine_one ? 40.0 : 60.0, 1.0),
                             std::string("_MACHINE_ID=") + machine + "\n");
        }
    }
    ASSERT_TRUE(write_journal(scratch(), "cloned", "fleet", text));
    const child_result shown = fleet_view({"--directory", scratch().file("cloned"), "--until", "2026-01-01 00:01:00"});
    ASSERT_EQ(shown.exit_status, 0) << shown.standard_error;
    const std::string& table = shown.standard_output;
    EXPECT_NE(table.find("debian-board [11111111] 2026-01-01 00:00:50"), std::string::npos) << table;
    EXPECT_NE(table.find("debian-board [22222222] 2026-01-01 00:00:50"), std::string::npos) << table;
    EXPECT_NE(table.find("    one of 2 machines named debian-board: machine " + std::string(machine_one) + "\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("    zone 0     40.0     40.0     40.0 C\n"), std::string::npos) << table;
    EXPECT_NE(table.find("    zone 0     60.0     60.0     60.0 C\n"), std::string::npos) << table;
    const child_result one =
        fleet_view({"--directory", scratch().file("cloned"), "--board", machine_two, "--until", "2026-01-01 00:01:00"});
    ASSERT_EQ(one.exit_status, 0) << one.standard_error;
    EXPECT_EQ(one.standard_output.find("40.0"), std::string::npos) << "only the machine asked for";
    EXPECT_NE(one.standard_output.find("    zone 0     60.0     60.0     60.0 C\n"), std::string::npos)
        << one.standard_output;
}

// The check's status: the worst board decides it, its first line names them,
// and nothing read is unknown.
TEST_F(fleet_view_test, checks_the_fleet_as_a_monitoring_plugin)
{
    struct check_case {
        std::vector<std::string> boards;
        int status;
        std::string line;
    };
    const check_case cases[] = {
        {{"board-c"},
         2,
         "VELNOR-FLEET CRITICAL - 1 of 1 boards reset by their watchdog or silent: board-c (silent 50 s) | boards=1 "
         "critical=1 warning=0\n"},
        {{"board-b"},
         1,
         "VELNOR-FLEET WARNING - 1 of 1 boards with gaps or bad lines: board-b (2 bad lines) | boards=1 critical=0 "
         "warning=1\n"},
        {{},
         2,
         "VELNOR-FLEET CRITICAL - 2 of 3 boards reset by their watchdog or silent: board-c (silent 50 s), board-a (1 "
         "watchdog reset, 1 gap); 1 more with gaps or bad lines | boards=3 critical=2 warning=1\n"},
        {{"board-z"}, 3, "VELNOR-FLEET UNKNOWN - no entry of the velnor units in the window\n"},
    };
    for (const check_case& c : cases) {
        std::vector<std::string> arguments = {"--check"};
        for (const std::string& board : c.boards) {
            arguments.insert(arguments.end(), {"--board", board});
        }
        const child_result shown = fleet_view(window(arguments));
        ASSERT_TRUE(shown.exited);
        EXPECT_EQ(shown.exit_status, c.status) << shown.standard_output;
        EXPECT_EQ(shown.standard_output.substr(0, shown.standard_output.find('\n') + 1), c.line);
    }
    // Healthy: board-b's lines after its bad ones.
    const child_result healthy = fleet_view({"--directory", scratch().file("journal"), "--board", "board-b", "--since",
                                             "2026-01-01 00:01:00", "--until", "2026-01-01 00:05:00", "--check"});
    EXPECT_EQ(healthy.exit_status, 0) << healthy.standard_output;
    EXPECT_EQ(healthy.standard_output.rfind("VELNOR-FLEET OK - 1 boards, none reset, silent, with gaps or bad lines | "
                                            "boards=1 critical=0 warning=0\n",
                                            0),
              0U)
        << healthy.standard_output;
    const child_result unreadable = fleet_view({"--check", "--directory", scratch().file("missing")});
    EXPECT_EQ(unreadable.exit_status, 3);
    EXPECT_EQ(unreadable.standard_output.rfind("VELNOR-FLEET UNKNOWN - ", 0), 0U) << unreadable.standard_output;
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
    for (const char* title : {"board-a: temperatures", "board-b: power rails", "board-c: temperatures", "silent"}) {
        EXPECT_NE(svg_text(drawn).find(title), std::string::npos) << title;
    }
    const child_result refused = fleet_view(window({"--picture", scratch().file("missing/fleet.svg")}));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.standard_error.find("the picture could not be drawn"), std::string::npos);
}

// Standard output that cannot be written (a full disk under a textfile
// collector's file) is a failure, not a success.
TEST_F(fleet_view_test, fails_where_its_output_cannot_be_written)
{
    const child_result shown = run_to_exit("/bin/sh",
                                           {"-c", R"(exec "$0" "$@" > /dev/full)", VELNOR_FLEET_PATH, "--directory",
                                            scratch().file("journal"), "--output", "openmetrics"},
                                           {}, std::chrono::seconds(60));
    ASSERT_TRUE(shown.exited);
    EXPECT_EQ(shown.exit_status, 1);
    EXPECT_NE(shown.standard_error.find("standard output could not be written"), std::string::npos)
        << shown.standard_error;
}

}  // namespace
