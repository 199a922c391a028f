// The readers of the unit's steps over files laid out as the kernel shows
// them: RT group scheduling from the running kernel's symbols, and from its
// configuration only where it shows no symbols.

#include "priority_facts.h"

#include "case_name.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <string>

namespace {

using service::kernel_shows;

struct rt_case {
    std::string name;
    const char* kallsyms;       // nullptr: no symbol table at all
    const char* configuration;  // nullptr: no config-RELEASE
    kernel_shows expected;
};

class rt_group_scheduling : public ::testing::TestWithParam<rt_case> {};

TEST_P(rt_group_scheduling, is_the_running_kernels_own_answer)
{
    const rt_case& c = GetParam();
    const scratch_directory scratch;
    utsname kernel{};
    ASSERT_EQ(::uname(&kernel), 0);
    if (c.kallsyms != nullptr) {
        scratch.write_file("kallsyms", c.kallsyms);
    }
    if (c.configuration != nullptr) {
        scratch.write_file(std::string("config-") + kernel.release, c.configuration);
    }
    EXPECT_EQ(service::read_rt_group_scheduling(scratch.file("kallsyms").c_str(), scratch.path().c_str()), c.expected);
}

const char* const symbols_with_it = "ffff800008123450 T sched_rt_period_timer\n"
                                    "ffff800008123456 T sched_group_set_rt_runtime\n";
const char* const symbols_without_it = "ffff800008123450 T sched_rt_period_timer\nffff800008123460 T schedule\n";
const char* const configured_on = "CONFIG_CGROUP_SCHED=y\nCONFIG_RT_GROUP_SCHED=y\n";

INSTANTIATE_TEST_SUITE_P(
    cases, rt_group_scheduling,
    ::testing::Values(rt_case{"shown_by_the_symbols", symbols_with_it, nullptr, kernel_shows::yes},
                      // The symbols answer, whatever a configuration file says: it may be another build's.
                      rt_case{"the_symbols_answer_no", symbols_without_it, configured_on, kernel_shows::no},
                      rt_case{"no_symbols_the_configuration", "", configured_on, kernel_shows::yes},
                      rt_case{"no_table_the_configuration", nullptr, configured_on, kernel_shows::yes},
                      rt_case{"configured_off", nullptr, "# CONFIG_RT_GROUP_SCHED is not set\n", kernel_shows::no},
                      // Kconfig writes every option it considered; one that it did not name is off.
                      rt_case{"a_configuration_that_does_not_name_it", nullptr, "CONFIG_CGROUP_SCHED=y\n",
                              kernel_shows::no},
                      rt_case{"nothing_to_tell", nullptr, nullptr, kernel_shows::unknown}),
    case_name{});

}  // namespace
