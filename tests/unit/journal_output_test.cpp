/*
 * Checks when a JOURNAL_STREAM text is accepted as naming a given descriptor. The fixture opens a
 * socket pair and reads the device and inode of one end with fstat; the test then builds the
 * matching "device:inode" text and many near misses from those numbers.
 */
#include "journal_output.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// One end of a stream socket, as systemd gives a service, and the identity it
// would put in JOURNAL_STREAM.
class journal_stream : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0);
        struct stat opened {};
        ASSERT_EQ(fstat(ends_[1], &opened), 0);
        // Both numbers are kept as decimal text, so the cases can be made by joining strings.
        device_ = std::to_string(opened.st_dev);
        inode_ = std::to_string(opened.st_ino);
    }
    void TearDown() override
    {
        close(ends_[0]);
        close(ends_[1]);
    }
    int output() const { return ends_[1]; }
    int other_end() const { return ends_[0]; }
    const std::string& device_number() const { return device_; }
    const std::string& inode_number() const { return inode_; }

  private:
    // TearDown runs even when SetUp fails, and close(-1) then merely returns an error.
    int ends_[2] = {-1, -1};
    std::string device_;
    std::string inode_;
};

TEST_F(journal_stream, is_taken_only_when_it_names_the_descriptor_exactly)
{
    const std::string& device = device_number();
    const std::string& inode = inode_number();
    EXPECT_TRUE(board::names_the_journal_stream((device + ":" + inode).c_str(), output()));

    // The other end is another inode: a child whose output went elsewhere.
    EXPECT_FALSE(board::names_the_journal_stream((device + ":" + inode).c_str(), other_end()));
    // Each text differs from the right one by an added character, a missing part or an extra
    // field. The appended digits keep the true number as a prefix, so a comparison that stopped
    // early would accept them.
    const std::string refused[] = {device + ":" + inode + "0",
                                   device + "1:" + inode,
                                   device + ":" + inode + " ",
                                   device + ":" + inode + ":7",
                                   inode,
                                   device + ":",
                                   ":" + inode,
                                   "",
                                   "x:y"};
    for (const std::string& text : refused) {
        EXPECT_FALSE(board::names_the_journal_stream(text.c_str(), output())) << '"' << text << '"';
    }
    EXPECT_FALSE(board::names_the_journal_stream(nullptr, output()));
    EXPECT_FALSE(board::names_the_journal_stream((device + ":" + inode).c_str(), -1)) << "a closed descriptor";
}

}  // namespace
