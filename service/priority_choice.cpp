/*
 * Makes the choice about real-time priority from facts handed in, without reading the system.
 * read_realtime_setting turns the variable's text into a setting,
 * priority_needs_rt_group_scheduling says whether the kernel's RT group scheduling must be looked
 * up for it, and choose_priority gives the plan and its lines. The lines carry no supervisor name.
 */
#include "priority_choice.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace service {

realtime_setting read_realtime_setting(const char* value)
{
    if (value == nullptr || *value == '\0') {
        return realtime_setting::unset;
    }
    // systemd's booleans, whatever their letters' case (parse_boolean()).
    for (const char* yes : {"yes", "y", "true", "t", "on", "1"}) {
        // The case is ignored but the whole word must match: "YES" is yes, "yes please" is
        // not_understood.
        if (::strcasecmp(value, yes) == 0) {
            return realtime_setting::yes;
        }
    }
    for (const char* no : {"no", "n", "false", "f", "off", "0"}) {
        if (::strcasecmp(value, no) == 0) {
            return realtime_setting::no;
        }
    }
    return realtime_setting::not_understood;
}

// Has to stay in step with choose_priority, which looks at rt_group_scheduling only for an unset
// or not understood setting on the unified hierarchy. Elsewhere the caller may leave that fact
// unknown without changing the plan.
bool priority_needs_rt_group_scheduling(cgroup_hierarchy hierarchy, realtime_setting setting)
{
    return hierarchy == cgroup_hierarchy::unified &&
           (setting == realtime_setting::unset || setting == realtime_setting::not_understood);
}

priority_plan choose_priority(const priority_facts& facts)
{
    priority_plan plan{};
    realtime_setting setting = facts.setting;
    if (setting == realtime_setting::not_understood) {
        add_line(plan.lines, "VELNOR_REALTIME=%s is neither yes nor no: taken as not set", facts.setting_text);
        plan.lines.lines[plan.lines.count - 1].level = severity::warning;
        // From here a mistyped value follows the path of an unset one, so it can never force the
        // priority on or off.
        setting = realtime_setting::unset;
    }
    if (setting == realtime_setting::no) {
        return plan;
    }
    // Unknown holds the priority back just as yes does; the two differ only in how the line
    // begins.
    if (setting == realtime_setting::unset && facts.hierarchy == cgroup_hierarchy::unified &&
        facts.rt_group_scheduling != kernel_shows::no) {
        add_line(plan.lines,
                 "real-time priority not asked for: %s a real-time supervisor would keep the "
                 "kernel from giving any service CPU control (CPUWeight=, CPUQuota=); the supervisor "
                 "feeds at normal priority. To feed at real-time priority at the cost of the board's CPU "
                 "control, set VELNOR_REALTIME=yes in a drop-in (systemctl edit velnor_ini.service)",
                 facts.rt_group_scheduling == kernel_shows::yes
                     ? "with this kernel's RT group scheduling"
                     : "this kernel does not show whether it has RT group scheduling, with which");
        return plan;
    }
    plan.ask = true;
    return plan;
}

// Worded as a warning and not as an error, since the supervisor goes on feeding at normal
// priority.
message describe_refused_priority(int error)
{
    message line{};
    append_format(line, "real-time priority refused (%s); the supervisor feeds at normal priority",
                  // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
                  std::strerror(error));
    line.level = severity::warning;
    return line;
}

}  // namespace service
