/*
 * Checks reading a number or a word from a file on disk, with files made in a scratch directory. A
 * failure is reported through the result alone: an invalid reading for numbers, an empty text for
 * words.
 */
#include "sensor_files.h"

#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(sensor_files, read_the_number_a_file_holds)
{
    const scratch_directory dir;
    const board::sensor_reading reading = board::read_integer_file(dir.write_file("temp", "45950\n").c_str());
    EXPECT_TRUE(reading.valid);
    EXPECT_EQ(reading.value, 45950);
}

TEST(sensor_files, read_a_number_beyond_the_first_chunk)
{
    const scratch_directory dir;
    // The number starts after 5000 spaces, so a reader that looked only at a short first piece
    // would find no digits.
    const std::string padded = std::string(5000, ' ') + "-1234\n";
    const board::sensor_reading reading = board::read_integer_file(dir.write_file("temp", padded).c_str());
    EXPECT_TRUE(reading.valid);
    EXPECT_EQ(reading.value, -1234);
}

TEST(sensor_files, give_no_reading_for_a_file_that_cannot_be_read)
{
    const scratch_directory dir;
    EXPECT_FALSE(board::read_integer_file(dir.file("missing").c_str()).valid);
    EXPECT_FALSE(board::read_integer_file(dir.path().c_str()).valid) << "a directory cannot be read";
    EXPECT_FALSE(board::read_integer_file(dir.write_file("empty", "").c_str()).valid);
    // The literal is split because a hex escape takes in all hex digits that follow, and "abc"
    // would otherwise become part of \xff.
    EXPECT_FALSE(board::read_integer_file(dir.write_file("garbled", "\x01\xff"
                                                                    "abc")
                                              .c_str())
                     .valid);
}

TEST(sensor_files, read_the_first_word)
{
    const scratch_directory dir;
    board::rail_name_field field{};
    board::read_word_file(dir.write_file("rail_name_0", "PWRMON_VIN other\n").c_str(), &field);
    EXPECT_STREQ(field.text, "PWRMON_VIN");
}

TEST(sensor_files, give_an_empty_word_for_a_file_that_cannot_be_read)
{
    const scratch_directory dir;
    board::rail_name_field field{};
    // Starting with a non-empty text shows that the failed read clears the field.
    field.text[0] = 'x';
    board::read_word_file(dir.file("missing").c_str(), &field);
    EXPECT_STREQ(field.text, "");
}

}  // namespace
