/*
 * Checks the path, the line format and the file handling of the heartbeat log. The path tests
 * build the name from a home directory into a fixed field; the line tests capture what is written
 * to a stream; the log tests open real files in a scratch directory. Opening takes the same home
 * argument as path building, so a home that is refused there must also yield no stream.
 */
#include "heartbeat_log.h"

#include "memory_stream.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct path_case {
    const char* home;  // null: MYHOME is not set
    const char* expected;
};

class log_path : public ::testing::TestWithParam<path_case> {};

TEST_P(log_path, is_built_from_the_home_verbatim)
{
    const path_case& c = GetParam();
    supervisor::log_path_field field{};
    ASSERT_TRUE(supervisor::build_log_path(c.home, &field));
    EXPECT_STREQ(field.text, c.expected);
}

// An unset home means the current directory, while an empty one leaves "/watchdog.log" at the
// root. A trailing slash is kept and doubled, and "%s%n" shows that the home is copied as text and
// not used as a format.
INSTANTIATE_TEST_SUITE_P(cases, log_path,
                         ::testing::Values(path_case{nullptr, "./watchdog.log"}, path_case{"", "/watchdog.log"},
                                           path_case{"/var/lib/velnor", "/var/lib/velnor/watchdog.log"},
                                           path_case{"/var/lib/velnor/", "/var/lib/velnor//watchdog.log"},
                                           path_case{"rel dir", "rel dir/watchdog.log"},
                                           path_case{"%s%n", "%s%n/watchdog.log"}));

TEST(log_path, is_refused_rather_than_cut_when_the_home_is_too_long)
{
    // The longest home that fits: the field size less one byte for the terminator and 13 for
    // "/watchdog.log".
    const std::size_t room = sizeof(supervisor::log_path_field::text) - 1 - std::string("/watchdog.log").size();
    supervisor::log_path_field field{};

    const std::string fits(room, 'h');
    ASSERT_TRUE(supervisor::build_log_path(fits.c_str(), &field));
    EXPECT_EQ(std::string(field.text), fits + "/watchdog.log");

    const std::string too_long(room + 1, 'h');
    EXPECT_FALSE(supervisor::build_log_path(too_long.c_str(), &field));
    // The field still held the path from the successful call, so a refusal has to clear it.
    EXPECT_STREQ(field.text, "");
}

TEST(heartbeat_line, carries_host_and_time_and_ends_in_a_line_feed_alone)
{
    // tm counts years from 1900 and months from 0, so 124 and 2 give 2024-03.
    std::tm stamp{};
    stamp.tm_year = 124;
    stamp.tm_mon = 2;
    stamp.tm_mday = 5;
    stamp.tm_hour = 7;
    stamp.tm_min = 8;
    stamp.tm_sec = 9;
    // The space before the line feed is part of the format.
    EXPECT_EQ(captured_output([&stamp](std::FILE* out) { supervisor::write_heartbeat_line(out, "node1", stamp); }),
              "alivei(node1): 2024-03-05 07:08:09 \n");
    EXPECT_EQ(captured_output([&stamp](std::FILE* out) { supervisor::write_heartbeat_line(out, "a b", stamp); }),
              "alivei(a b): 2024-03-05 07:08:09 \n");
}

TEST(heartbeat_line, pads_the_stamp_and_widens_the_year_and_month)
{
    std::tm stamp{};
    // -1900 + 1900 prints as a bare 0, since the year is not padded. The zeroed month becomes 01,
    // but the day has no offset and stays 00.
    stamp.tm_year = -1900;
    EXPECT_EQ(captured_output([&stamp](std::FILE* out) { supervisor::write_heartbeat_line(out, "n", stamp); }),
              "alivei(n): 0-01-00 00:00:00 \n");
    // INT_MAX + 1900 is 2147485547 and INT_MAX + 1 is 2147483648; neither fits an int, so the sums
    // must be made in a wider type.
    stamp.tm_year = INT_MAX;
    stamp.tm_mon = INT_MAX;
    EXPECT_EQ(captured_output([&stamp](std::FILE* out) { supervisor::write_heartbeat_line(out, "n", stamp); }),
              "alivei(n): 2147485547-2147483648-00 00:00:00 \n");
}

TEST(heartbeat_log, appends_to_what_the_file_already_holds_and_flushes_each_line)
{
    const scratch_directory home;
    home.write_file("watchdog.log", "earlier line\n");
    std::FILE* log = supervisor::open_heartbeat_log(home.path().c_str());
    ASSERT_NE(log, nullptr);
    std::tm stamp{};
    stamp.tm_year = 126;
    stamp.tm_mday = 1;
    supervisor::write_heartbeat_line(log, "node1", stamp);
    // Read back while the stream is still open: the line must already be in the file.
    EXPECT_EQ(home.read_file("watchdog.log"), "earlier line\nalivei(node1): 2026-01-01 00:00:00 \n");
    std::fclose(log);
}

TEST(heartbeat_log, is_created_when_missing)
{
    const scratch_directory home;
    std::FILE* log = supervisor::open_heartbeat_log(home.path().c_str());
    ASSERT_NE(log, nullptr);
    // Closing first would push out buffered text, so the empty file below shows that opening
    // writes nothing of its own.
    std::fclose(log);
    EXPECT_EQ(home.read_file("watchdog.log"), "");
}

TEST(heartbeat_log, is_not_opened_in_a_missing_directory_or_under_a_too_long_home)
{
    const scratch_directory home;
    // The missing directory is not created on the way.
    EXPECT_EQ(supervisor::open_heartbeat_log(home.file("missing").c_str()), nullptr);
    // A home that only fits when cut must not open the shorter path it would leave.
    const std::string too_long = home.path() + "/" + std::string(sizeof(supervisor::log_path_field::text), 'h');
    EXPECT_EQ(supervisor::open_heartbeat_log(too_long.c_str()), nullptr);
}

}  // namespace
