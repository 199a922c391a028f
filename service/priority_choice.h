// The supervisor's scheduling: the lowest real-time priority (SCHED_FIFO 1),
// so that a board busy with other work is not reset for being busy, as a
// watchdog daemon runs. Asked for after the start, from outside the sandbox,
// and never at the cost of the start. With RT group scheduling
// (CONFIG_RT_GROUP_SCHED, common in board kernels) a real-time task in a
// cgroup costs the board its CPU control on the unified hierarchy: the kernel
// refuses to turn the cpu controller on while one sits below the root, so
// every CPUWeight= and CPUQuota= of the board would be lost without a word.
// There the priority is not asked for, unless VELNOR_REALTIME=yes. A service
// whose cgroup has CPU control already gets no real-time time from such a
// kernel: the refusal is said once. On the cgroup-v1 hierarchy the two do not meet.
#pragma once

#include "message.h"

#include <cstdint>

namespace service {

enum class cgroup_hierarchy : std::uint8_t { unknown, unified, hybrid, legacy };
// What the running kernel shows of a feature.
enum class kernel_shows : std::uint8_t { unknown, no, yes };
enum class realtime_setting : std::uint8_t { unset, yes, no, not_understood };

// VELNOR_REALTIME, read as systemd reads a boolean.
realtime_setting read_realtime_setting(const char* value);

struct priority_facts {
    cgroup_hierarchy hierarchy;
    kernel_shows rt_group_scheduling;
    realtime_setting setting;
    const char* setting_text;  // VELNOR_REALTIME as given
};

struct priority_plan {
    bool ask;
    message_list lines;
};

priority_plan choose_priority(const priority_facts& facts);

// Whether the plan needs to know about RT group scheduling at all: reading it
// can mean reading the kernel's whole symbol table.
bool priority_needs_rt_group_scheduling(cgroup_hierarchy hierarchy, realtime_setting setting);

// The line for a kernel that refused the priority with `error` (an errno).
message describe_refused_priority(int error);

}  // namespace service
