// velnor-fleet's command line: the times it takes, and each option's value
// in either of its spellings.

#include "fleet_journal.h"
#include "fleet_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Checks how velnor-fleet turns its command line into numbers and settings, calling the parsers
// directly without starting the program. One test runs a table of time texts against a fixed
// present. The other passes word lists through a helper that lays them out as main's argv, then
// reads back the options filled in.
struct time_case {
    const char* text;
    bool valid;
    std::uint64_t usec;
};

TEST(fleet_options, reads_the_times_it_is_given)
{
    // Three days past start_usec, so relative and absolute times cannot be confused: "-1d" must
    // give start_usec plus two days.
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
        // For a refused text only the return value is checked, so the 0 in its row is a filler.
        if (c.valid) {
            EXPECT_EQ(usec, c.usec) << c.text;
        }
    }
}

// The options point into the words, which the caller keeps.
bool parsed(std::vector<std::string>& words, fleet::fleet_options* options, fleet::option_error* why)
{
    std::vector<char*> argv{const_cast<char*>("velnor-fleet")};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // Ends the array as main's argv ends, and is left out of the count: seven words make nine
    // elements and an argc of 8.
    argv.push_back(nullptr);
    return fleet::parse_options(static_cast<int>(argv.size() - 1), argv.data(), start_usec, options, why);
}

TEST(fleet_options, takes_each_value_after_the_option_or_after_an_equals_sign)
{
    fleet::fleet_options options;
    fleet::option_error why{};
    std::vector<std::string> words = {"--directory", "/a",          "--directory=/b", "--interval=30",
                                      "--output",    "openmetrics", "--board=n1"};
    ASSERT_TRUE(parsed(words, &options, &why)) << why.text;
    ASSERT_EQ(options.directory_count, 2U);
    // A repeated --directory adds to the list in order, so the second spelling lands at index 1.
    EXPECT_STREQ(options.directories[1], "/b");
    // The bare number is in seconds and is stored in microseconds, 30 becoming 30000000.
    EXPECT_EQ(options.interval_usec, 30 * second);
    EXPECT_EQ(options.output, fleet::output_format::openmetrics);
    ASSERT_EQ(options.board_count, 1U);
    EXPECT_STREQ(options.boards[0], "n1");
    fleet::fleet_options checked;
    // --check takes no value, so the word after it must be read as an option of its own.
    std::vector<std::string> checking = {"--check", "--output=table"};
    ASSERT_TRUE(parsed(checking, &checked, &why)) << why.text;
    EXPECT_TRUE(checked.check);
    fleet::fleet_options plain;
    std::vector<std::string> none;
    ASSERT_TRUE(parsed(none, &plain, &why));
    EXPECT_EQ(plain.directory_count, 0U) << "the default directory is the caller's";
    // Zero can stand for no override because --interval refuses 0 as a value.
    EXPECT_EQ(plain.interval_usec, 0U) << "each boot's own";
    EXPECT_EQ(plain.output, fleet::output_format::table);
}

}  // namespace
