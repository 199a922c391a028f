// What the running kernel shows of the supervisor's scheduling: its cgroup
// hierarchy and RT group scheduling (CONFIG_RT_GROUP_SCHED), told from its
// own symbols where it has them, from its configuration file otherwise.
#pragma once

#include "priority_choice.h"

namespace service {

// A line of /proc/kallsyms that names a function only RT group scheduling builds in.
bool kallsyms_line_shows_rt_group_scheduling(const char* line);
// A line of a kernel's configuration: yes, no, or unknown where it says nothing of it.
kernel_shows configuration_line_rt_group_scheduling(const char* line);

cgroup_hierarchy read_cgroup_hierarchy();
// From the running kernel's symbols (`kallsyms`), else from its configuration
// in `boot_directory` (config-RELEASE).
kernel_shows read_rt_group_scheduling(const char* kallsyms = "/proc/kallsyms", const char* boot_directory = "/boot");

}  // namespace service
