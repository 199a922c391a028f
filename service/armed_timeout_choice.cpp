/*
 * Compares the timeout the supervisor reported once it was running with the one asked for, and
 * turns a difference into lines for the journal. The supervisor's output is first scanned line by
 * line into one record, which must start zeroed; the check then reads that record beside the
 * requested timeout and interval. An empty list means that the two timeouts agree, or that the
 * supervisor ended before reporting one.
 */
#include "armed_timeout_choice.h"

#include "start_report.h"
#include "watchdog_facts.h"

namespace service {

void scan_supervisor_line(supervisor_output& output, const char* line)
{
    int value = 0;
    // The first reported timeout stands: once it is stored, later lines are tested only for a
    // fitted interval, whose value is not kept.
    if (!output.timeout_reported && supervisor::reported_timeout(line, &value)) {
        output.timeout_reported = true;
        output.timeout = value;
    } else if (supervisor::fitted_interval(line, &value)) {
        output.fitted_interval = true;
    }
}

message_list check_armed_timeout(const armed_timeout_facts& facts)
{
    message_list lines{};
    if (!facts.output.timeout_reported) {
        // A supervisor that is gone has said itself why (a refused timeout, say).
        if (facts.supervisor_running) {
            add_line(lines,
                     "the timeout that the driver of %s set is not known (the supervisor's first line did "
                     "not come within 10 s): the kick interval %d s is not checked against it",
                     board::watchdog_device_path, facts.interval);
            lines.lines[lines.count - 1].level = severity::warning;
        }
        return lines;
    }
    const int set = facts.output.timeout;
    // Comes before the comparisons, which would otherwise present zero or less as a timeout the
    // driver set.
    if (set <= 0 && facts.output.fitted_interval) {
        add_line(lines,
                 "the driver of %s cannot set a timeout and does not tell the one it holds: the supervisor "
                 "feeds it every second",
                 board::watchdog_device_path);
        return lines;
    }
    // The interval is not weighed again here, since choose_arming deals with it against the
    // requested timeout before the start.
    if (set == facts.asked) {
        return lines;
    }
    add_line(lines, "the driver of %s set its timeout to %d s, not the %d s asked for", board::watchdog_device_path,
             set, facts.asked);
    // The supervisor fitted the interval to a timeout it could not set, and said so.
    if (facts.output.fitted_interval) {
        return lines;
    }
    // With 60 s asked and 20 s set, an interval of 20 s is an error, 15 s a warning (30 > 20), and
    // 10 s adds nothing to the line above.
    if (facts.interval >= set) {
        add_line(lines,
                 "error: the kick interval %d s is not below the %d s timeout the driver set: the board "
                 "resets %d s after every start; set VELNOR_TIMEOUT and VELNOR_INTERVAL to what the driver takes",
                 facts.interval, set, set);
        // The level belongs to the line just added; the one about the changed timeout keeps its
        // own.
        lines.lines[lines.count - 1].level = severity::error;
    } else if (static_cast<long long>(facts.interval) * 2 > set) {
        add_line(lines,
                 "warning: the kick interval %d s is above half the %d s timeout the driver set; one late "
                 "keep-alive resets the board",
                 facts.interval, set);
        lines.lines[lines.count - 1].level = severity::warning;
    }
    return lines;
}

}  // namespace service
