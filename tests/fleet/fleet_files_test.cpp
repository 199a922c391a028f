// The collector's journal files as streams, each read on its own: which
// stream a file is of, by its name, and which streams are read together,
// by the boards they share.

#include "journal_files.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

TEST(journal_files, names_a_files_stream_by_its_name_before_its_rotation)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/r/remote-10.0.0.1.journal", "/r/remote-10.0.0.1"},
        {"/r/remote-10.0.0.1@0005f3a1b2c3d4e5-0123456789abcdef-0005f3a1b2c3d4e5.journal", "/r/remote-10.0.0.1"},
        {"/r/remote-node7@0005f3a1b2c3d4e5-0123456789abcdef.journal~", "/r/remote-node7"},
        {"/r/fleet.journal", "/r/fleet"},
        {"/var/log/journal/0123/system@abc.journal", "/var/log/journal/0123/system"},
        {"fleet.journal", "fleet"},
        {"/r/notes.txt", ""},
        {"/r/fleet.journal.bak", ""},
    };
    for (const auto& [path, stream] : cases) {
        EXPECT_EQ(fleet::stream_of(path), stream) << path;
    }
}

TEST(journal_files, reads_together_the_streams_that_share_a_board)
{
    using groups = std::vector<std::vector<std::size_t>>;
    EXPECT_EQ(fleet::read_together({{"m1"}, {"m2"}, {"m1", "m3"}, {"m3"}, {}}), (groups{{0, 2, 3}, {1}, {4}}));
    // Through a third stream that shares one with each.
    EXPECT_EQ(fleet::read_together({{"a"}, {"b"}, {"c"}, {"c", "a"}, {"b", "c"}}), (groups{{0, 1, 2, 3, 4}}));
    EXPECT_EQ(fleet::read_together({{"a"}, {"b"}}), (groups{{0}, {1}}));
    EXPECT_EQ(fleet::read_together({}), groups{});
}

// The directory's own journal files and those of its machine-ID
// subdirectories, as journald lays them out; nothing else.
TEST(journal_files, lists_a_directorys_streams)
{
    const scratch_directory scratch;
    const std::string machine = "0123456789abcdef0123456789abcdef";
    mkdir(scratch.file("remote").c_str(), 0755);
    mkdir(scratch.file("remote/" + machine).c_str(), 0755);
    mkdir(scratch.file("remote/other").c_str(), 0755);
    for (const char* name : {"remote/remote-b.journal", "remote/remote-a@00-01.journal~", "remote/remote-a.journal",
                             "remote/readme.txt", "remote/other/remote-c.journal"}) {
        scratch.write_file(name, "");
    }
    scratch.write_file("remote/" + machine + "/system.journal", "");
    std::vector<fleet::journal_stream> streams;
    ASSERT_EQ(fleet::list_streams(scratch.file("remote").c_str(), streams), 0);
    std::vector<std::string> found;
    for (const fleet::journal_stream& stream : streams) {
        found.push_back(stream.name + " " + std::to_string(stream.files.size()));
    }
    const std::string root = scratch.file("remote");
    EXPECT_EQ(found, (std::vector<std::string>{root + "/" + machine + "/system 1", root + "/remote-a 2",
                                               root + "/remote-b 1"}));
    std::vector<fleet::journal_stream> none;
    EXPECT_LT(fleet::list_streams(scratch.file("missing").c_str(), none), 0);
}

}  // namespace
