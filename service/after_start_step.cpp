// velnor_ini-after-start.service: after the start, beside the supervisor.

#include "steps.h"

#include "armed_timeout_choice.h"
#include "last_reset_choice.h"
#include "lines.h"
#include "pause.h"
#include "priority_choice.h"
#include "priority_facts.h"
#include "runtime_marks.h"
#include "supervisor_facts.h"
#include "tool_output.h"
#include "watchdog_facts.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace service {
namespace {

void raise_priority(pid_t supervisor);
void say_last_reset(const last_reset_report& report, pid_t supervisor);
void check_timeout_set(const started_supervisor& started);

}  // namespace

int run_after_start(pid_t supervisor)
{
    started_supervisor started{supervisor, ""};
    if (started.pid == 0) {
        started = find_started_supervisor();
    }
    started.pid = started.pid != 0 ? wait_for_supervisor(started.pid, 30) : 0;
    if (started.pid == 0) {
        return 0;
    }
    raise_priority(started.pid);
    mark_armed();
    const last_reset_report report = choose_last_reset(read_watchdog_facts().bootstatus);
    if (report.say && take_last_reset_mark()) {
        say_last_reset(report, started.pid);
    }
    check_timeout_set(started);
    return 0;
}

namespace {

void raise_priority(pid_t supervisor)
{
    // VELNOR_REALTIME as the supervisor's unit sets it (a drop-in of
    // velnor_ini.service), else as this step's own environment does.
    char supervisors[64];
    const char* setting_text = supervisor_environment(supervisor, "VELNOR_REALTIME", supervisors, sizeof supervisors)
                                   ? supervisors
                                   : std::getenv("VELNOR_REALTIME");  // NOLINT(concurrency-mt-unsafe)
    priority_facts facts{};
    facts.setting = read_realtime_setting(setting_text);
    facts.setting_text = setting_text != nullptr ? setting_text : "";
    facts.hierarchy = read_cgroup_hierarchy();
    if (priority_needs_rt_group_scheduling(facts.hierarchy, facts.setting)) {
        facts.rt_group_scheduling = read_rt_group_scheduling();
    }
    const priority_plan plan = choose_priority(facts);
    say_about(plan.lines, supervisor);
    if (!plan.ask) {
        return;
    }
    const sched_param lowest{1};
    if (::sched_setscheduler(supervisor, SCHED_FIFO, &lowest) != 0) {
        const int error = errno;
        // A supervisor that has ended has said itself why.
        if (error != ESRCH && is_alive(supervisor)) {
            say_about(describe_refused_priority(error), supervisor);
        }
    }
}

// The entry, with the fields a fleet's collector selects it by.
void say_last_reset(const last_reset_report& report, pid_t supervisor)
{
    message message_id{};
    append_format(message_id, "MESSAGE_ID=%s", board::last_reset_message_id);
    message status{};
    append_format(status, "WATCHDOG_BOOTSTATUS=%lld", report.bootstatus);
    const char* const fields[] = {message_id.text, "VELNOR_LAST_RESET=watchdog", status.text};
    say_about(report.line, supervisor, fields, sizeof fields / sizeof fields[0]);
}

struct output_scan {
    supervisor_output output;
};

void scan_output_line(const char* line, void* context)
{
    scan_supervisor_line(static_cast<output_scan*>(context)->output, line);
}

// The supervisor's first line of this start, from the journal: the entries
// of its unit's invocation where it is known (with a persistent journal the
// same pid can have written an earlier boot's), this boot's otherwise. Ten
// seconds at most.
supervisor_output read_supervisor_output(const started_supervisor& started)
{
    char pid_match[32];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(pid_match, sizeof pid_match, "_PID=%d", static_cast<int>(started.pid));
    char invocation_match[96] = "-b";
    if (started.invocation[0] != '\0') {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::snprintf(invocation_match, sizeof invocation_match, "_SYSTEMD_INVOCATION_ID=%s", started.invocation);
    }
    const char* const argv[] = {"journalctl", "--no-pager", "-q", "-o", "cat", invocation_match, pid_match, nullptr};
    output_scan scan{};
    for (int tries = 0; tries < 50 && !scan.output.timeout_reported && is_alive(started.pid); ++tries) {
        scan = output_scan{};
        if (!read_tool_output(argv, scan_output_line, &scan)) {
            break;
        }
        if (!scan.output.timeout_reported) {
            pause_for(200);
        }
    }
    return scan.output;
}

void check_timeout_set(const started_supervisor& started)
{
    armed_timeout_facts facts{};
    if (!supervisor_arguments(started.pid, facts.asked, facts.interval)) {
        return;
    }
    facts.output = read_supervisor_output(started);
    facts.supervisor_running = is_alive(started.pid);
    say_about(check_armed_timeout(facts), started.pid);
}

}  // namespace
}  // namespace service
