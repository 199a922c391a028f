#include "unit_steps.h"

#include "armed_timeout.h"
#include "device_holder.h"
#include "holder_check.h"
#include "last_reset.h"
#include "priority.h"
#include "release.h"
#include "runtime_marks.h"
#include "runtime_watchdog_setting.h"
#include "supervisor_process.h"
#include "tool_output.h"
#include "watchdog_device.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace service {
namespace {

void say(const message& line)
{
    if (line.text[0] != '\0') {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr, "%s\n", line.text);
    }
}

void say(const message_list& lines)
{
    for (std::size_t i = 0; i < lines.count; ++i) {
        say(lines.lines[i]);
    }
}

void pause_for(long milliseconds)
{
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

// The driver asked where the kernel shows nothing: open (which starts the
// watchdog where it was idle), the support record, the timeout, the one it
// holds then, and the release with the magic character, so that it stops
// again where its driver can. The supervisor opens it moments later.
driver_answer ask_driver(int seconds)
{
    driver_answer answer{};
    const int descriptor = board::watchdog_open();
    if (descriptor < 0) {
        answer.result = driver_answer::outcome::not_opened;
        return answer;
    }
    watchdog_info support{};
    const bool sets_timeout =
        board::watchdog_get_support(descriptor, &support) != 0 || (support.options & WDIOF_SETTIMEOUT) != 0;
    if (!sets_timeout) {
        answer.result = driver_answer::outcome::cannot_set;
    } else {
        int asked = seconds;
        if (board::watchdog_set_timeout(descriptor, &asked) == 0) {
            answer.result = driver_answer::outcome::taken;
        } else {
            answer.result = errno == EOPNOTSUPP ? driver_answer::outcome::cannot_set : driver_answer::outcome::refused;
        }
    }
    int held = 0;
    if (board::watchdog_get_timeout(descriptor, &held) == 0 && held > 0) {
        answer.held = {true, held};
    }
    board::watchdog_write_magic_character(descriptor);
    board::watchdog_close(descriptor);
    return answer;
}

// A write without the magic character forgets a pending one... the open
// starts the watchdog, so the write is the character itself: the release
// that follows takes it, stops the watchdog again, and nothing is left.
void forget_magic_character(bool shown)
{
    const int descriptor = board::watchdog_open();
    if (descriptor < 0) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr,
                     "velnor_ini: cannot clear the magic close character left with %s: if the supervisor dies, the "
                     "watchdog may stop instead of resetting the board\n",
                     watchdog_node_path);
        return;
    }
    board::watchdog_write_magic_character(descriptor);
    board::watchdog_close(descriptor);
    if (shown) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr, "velnor_ini: forgot a magic close character left with the idle %s\n", watchdog_node_path);
    }
}

void raise_priority(pid_t supervisor)
{
    const char* const setting_text = std::getenv("VELNOR_REALTIME");  // NOLINT(concurrency-mt-unsafe)
    priority_facts facts{};
    facts.setting = read_realtime_setting(setting_text);
    facts.setting_text = setting_text != nullptr ? setting_text : "";
    facts.hierarchy = read_cgroup_hierarchy();
    if (priority_needs_rt_group_scheduling(facts.hierarchy, facts.setting)) {
        facts.rt_group_scheduling = read_rt_group_scheduling();
    }
    const priority_plan plan = choose_priority(facts);
    say(plan.lines);
    if (!plan.ask) {
        return;
    }
    const sched_param lowest{1};
    if (::sched_setscheduler(supervisor, SCHED_FIFO, &lowest) != 0) {
        const int error = errno;
        // A supervisor that has ended has said itself why.
        if (error != ESRCH && is_alive(supervisor)) {
            say(describe_refused_priority(error));
        }
    }
}

struct output_scan {
    supervisor_output output;
};

void scan_output_line(const char* line, void* context)
{
    scan_supervisor_line(static_cast<output_scan*>(context)->output, line);
}

// The supervisor's first line of this start, from the journal: this
// invocation's entries where the service manager runs the step (with a
// persistent journal the same pid can have written an earlier boot's), this
// boot's otherwise. Ten seconds at most.
supervisor_output read_supervisor_output(pid_t supervisor)
{
    char pid_match[32];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(pid_match, sizeof pid_match, "_PID=%d", static_cast<int>(supervisor));
    char invocation_match[96] = "-b";
    if (const char* invocation = std::getenv("INVOCATION_ID")) {  // NOLINT(concurrency-mt-unsafe)
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::snprintf(invocation_match, sizeof invocation_match, "_SYSTEMD_INVOCATION_ID=%s", invocation);
    }
    const char* const argv[] = {"journalctl", "--no-pager", "-q", "-o", "cat", invocation_match, pid_match, nullptr};
    output_scan scan{};
    for (int tries = 0; tries < 50 && !scan.output.timeout_reported && is_alive(supervisor); ++tries) {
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

void check_timeout_set(pid_t supervisor)
{
    armed_timeout_facts facts{};
    if (!supervisor_arguments(supervisor, facts.asked, facts.interval)) {
        return;
    }
    facts.output = read_supervisor_output(supervisor);
    facts.supervisor_running = is_alive(supervisor);
    say(check_armed_timeout(facts));
}

struct job_scan {
    going_down going;
};

void scan_job(const char* line, void* context)
{
    auto& scan = *static_cast<job_scan*>(context);
    if (scan.going == going_down::no) {
        scan.going = scan_job_line(line);
    }
}

// The magic character, then the close; what came of it, as the kernel shows it.
void release_watchdog(going_down going)
{
    // A holder that has just ended may not have let go of the device yet.
    int descriptor = board::watchdog_open();
    for (int tries = 0; descriptor < 0 && errno == EBUSY && tries < 20; ++tries) {
        pause_for(50);
        descriptor = board::watchdog_open();
    }
    const bool opened = descriptor >= 0 && board::watchdog_write_magic_character(descriptor) == 1;
    if (descriptor >= 0) {
        board::watchdog_close(descriptor);
    }
    const watchdog_facts after = read_watchdog_facts(watchdog_class_path);
    say(describe_release(going, opened, after.state, after.timeout));
    if (opened) {
        forget_armed();
    }
}

}  // namespace

int run_holder_check()
{
    const device_holder holder = find_device_holder(identify_node(watchdog_node_path));
    if (holder.found) {
        const runtime_watchdog_scan setting =
            holder.pid == 1 ? find_runtime_watchdog_setting() : runtime_watchdog_scan{};
        say(describe_holder(holder, setting));
        return 1;
    }
    std::fflush(stderr);
    // The steps after the start, in a process of their own that the start
    // does not wait for: this one ends now, and the arming comes next.
    if (::fork() == 0) {
        const char* const argv[] = {"velnor-service", "after-start", nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        ::_exit(0);
    }
    return 0;
}

int run_arming(const arming_request& request, const char* supervisor)
{
    arming_facts facts{};
    facts.watchdog = read_watchdog_facts(watchdog_class_path);
    facts.armed_this_boot = armed_this_boot();
    arming_plan plan = choose_arming(request, facts);
    if (plan.step == arming_step::ask_driver) {
        facts.answer = ask_driver(plan.timeout);
        plan = choose_arming(request, facts);
    }
    say(plan.lines);
    if (plan.step != arming_step::arm) {
        return 1;
    }
    if (plan.forget_magic_character) {
        forget_magic_character(plan.magic_character_shown);
    }
    std::fflush(stderr);
    char timeout[16];
    char interval[16];
    // NOLINTBEGIN(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(timeout, sizeof timeout, "%d", plan.timeout);
    std::snprintf(interval, sizeof interval, "%d", plan.interval);
    // NOLINTEND(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    // argv[0] begins with '@': the service manager's last kill, at a soft
    // reboot, spares a root process so marked, and the supervisor feeds on
    // into the next userspace.
    const char* const argv[] = {"@velnor_ini", timeout, interval, nullptr};
    ::execv(supervisor, const_cast<char* const*>(argv));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fprintf(stderr, "velnor_ini: cannot run %s: %s\n", supervisor,
                 std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
    return 1;
}

int run_after_start(pid_t supervisor)
{
    const pid_t found = wait_for_supervisor(supervisor, 30);
    if (found == 0) {
        return 0;
    }
    raise_priority(found);
    mark_armed();
    const last_reset_report report = choose_last_reset(read_watchdog_facts(watchdog_class_path).bootstatus);
    if (report.say && take_last_reset_mark()) {
        say_last_reset(report, found);
    }
    check_timeout_set(found);
    return 0;
}

int run_release_at_stop()
{
    job_scan jobs{};
    const char* const argv[] = {"systemctl", "list-jobs", "--no-legend", "--plain", nullptr};
    read_tool_output(argv, scan_job, &jobs);
    const watchdog_facts facts = read_watchdog_facts(watchdog_class_path);
    if (should_release({jobs.going, facts.state, armed_this_boot()})) {
        release_watchdog(jobs.going);
    }
    return 0;
}

int run_shutdown_step(const char* verb)
{
    const going_down going = going_down_for_verb(verb);
    const watchdog_facts facts = read_watchdog_facts(watchdog_class_path);
    if (!should_release({going, facts.state, armed_this_boot()})) {
        return 0;
    }
    // A supervisor that survived the last kill (it is marked to, for a soft
    // reboot) still feeds: it goes first, and the device with it.
    const device_holder holder = find_device_holder(identify_node(watchdog_node_path));
    if (holder.found && std::strcmp(holder.name, "velnor_ini") == 0) {
        ::kill(holder.pid, SIGKILL);
        for (int tries = 0; tries < 100 && find_device_holder(identify_node(watchdog_node_path)).found; ++tries) {
            pause_for(50);
        }
    }
    release_watchdog(going);
    return 0;
}

}  // namespace service
