/*
 * Checks that the host label comes from HOSTNAME when it is set and from uname otherwise, with a
 * fixture that puts the variable back after each test.
 */
#include "host_label.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <string>

namespace {

// Restores HOSTNAME as the test found it.
class host_label : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The value is copied into a string because a later setenv or unsetenv may invalidate the
        // pointer.
        const char* value = std::getenv("HOSTNAME");
        had_value_ = value != nullptr;
        saved_ = had_value_ ? value : "";
    }
    void TearDown() override
    {
        if (had_value_) {
            setenv("HOSTNAME", saved_.c_str(), 1);
        } else {
            unsetenv("HOSTNAME");
        }
    }

  private:
    bool had_value_ = false;
    std::string saved_;
};

TEST_F(host_label, is_the_environment_value_unchanged)
{
    // The empty string counts as set: it is returned as it is, without falling back to the kernel
    // name.
    for (const char* value : {"node7", "board with spaces", ""}) {
        setenv("HOSTNAME", value, 1);
        board::host_name_field field{};
        EXPECT_STREQ(board::host_label(&field), value);
    }
}

TEST_F(host_label, is_the_kernel_node_name_when_hostname_is_unset)
{
    unsetenv("HOSTNAME");
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    board::host_name_field field{};
    const char* label = board::host_label(&field);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label, system.nodename);
}

}  // namespace
