#include "unit_steps.h"

#include "armed_timeout.h"
#include "device_holder.h"
#include "holder_check.h"
#include "journal_entry.h"
#include "journal_output.h"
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

// Whether standard error is the journal's stream, which takes a line's level
// from its "<N>" prefix (a terminal or a file would show the prefix).
bool stderr_is_the_journal()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
    static const bool journal = board::names_the_journal_stream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
    return journal;
}

void say(const message& line)
{
    if (line.text[0] == '\0') {
        return;
    }
    if (line.level != severity::info && stderr_is_the_journal()) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr, "<%d>%s\n", static_cast<int>(line.level), line.text);
    } else {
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

// A line of the steps after the start, which run as a unit of their own: sent
// to the journal naming the supervisor (OBJECT_PID=), so that the journal adds
// its unit and `journalctl -u velnor_ini` and `systemctl status velnor_ini`
// show it; on standard error where no journal takes it.
void say_about(const message& line, pid_t supervisor)
{
    if (line.text[0] == '\0') {
        return;
    }
    message text{};
    append_format(text, "MESSAGE=%s", line.text);
    message priority{};
    append_format(priority, "PRIORITY=%d", static_cast<int>(line.level));
    message object{};
    append_format(object, "OBJECT_PID=%d", static_cast<int>(supervisor));
    const char* const fields[] = {text.text, priority.text, "SYSLOG_IDENTIFIER=velnor_ini", object.text};
    if (!send_journal_entry(fields, sizeof fields / sizeof fields[0])) {
        say(line);
    }
}

void say_about(const message_list& lines, pid_t supervisor)
{
    for (std::size_t i = 0; i < lines.count; ++i) {
        say_about(lines.lines[i], supervisor);
    }
}

void pause_for(long milliseconds)
{
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

// The driver asked where the kernel shows nothing: open (which starts the
// watchdog where it was idle), the support record, the timeout, the one it
// holds then, and the release without the magic character. The kernel shows
// no sign of a watchdog that ran before the open (one the firmware started),
// and the character would stop it: it runs on from here, and the supervisor
// opens it moments later.
driver_answer ask_driver(int seconds)
{
    driver_answer answer{};
    const int descriptor = board::watchdog_open();
    if (descriptor < 0) {
        answer.result = driver_answer::outcome::not_opened;
        return answer;
    }
    watchdog_info support{};
    if (board::watchdog_get_support(descriptor, &support) == 0) {
        answer.options = {true, static_cast<long long>(support.options)};
    }
    const bool sets_timeout = !answer.options.shown || (support.options & WDIOF_SETTIMEOUT) != 0;
    if (!sets_timeout) {
        answer.result = driver_answer::outcome::cannot_set;
    } else {
        int asked = seconds;
        if (board::watchdog_set_timeout(descriptor, &asked) == 0) {
            answer.result = driver_answer::outcome::taken;
        } else {
            answer.result = board::watchdog_cannot_set_timeout(errno) ? driver_answer::outcome::cannot_set
                                                                      : driver_answer::outcome::refused;
        }
    }
    int held = 0;
    if (board::watchdog_get_timeout(descriptor, &held) == 0 && held > 0) {
        answer.held = {true, held};
    }
    board::watchdog_close(descriptor);
    return answer;
}

// The kernel forgets a pending magic character at every write to the device,
// and takes any byte but 'V' as a keep-alive: one zero byte forgets it. The
// open started the watchdog where it was idle, and the release that follows,
// without the character, leaves it running (the kernel logs that it did not
// stop) for the supervisor that opens it next. The character itself would
// stop it, and one that the firmware started, which reads idle too.
void forget_magic_character(bool shown)
{
    const int descriptor = board::watchdog_open();
    if (descriptor < 0) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr,
                     "velnor_ini: cannot clear the magic close character left with %s: if the supervisor dies, the "
                     "watchdog may stop instead of resetting the board\n",
                     board::watchdog_device_path);
        return;
    }
    const long written = board::watchdog_write_forgetting_byte(descriptor);
    board::watchdog_close(descriptor);
    if (written != 1) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr,
                     "velnor_ini: cannot clear the magic close character left with %s: if the supervisor dies, the "
                     "watchdog may stop instead of resetting the board\n",
                     board::watchdog_device_path);
    } else if (shown) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr,
                     "velnor_ini: forgot a magic close character left with the idle %s; the watchdog runs "
                     "from here\n",
                     board::watchdog_device_path);
    }
}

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
// Signals wait from the open to the close: a stop's SIGTERM between them would
// end the step with the device released without the character, which leaves
// the watchdog running for the halted board.
void release_watchdog(going_down going)
{
    sigset_t every_signal;
    sigset_t before;
    sigfillset(&every_signal);
    ::sigprocmask(SIG_BLOCK, &every_signal, &before);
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
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    const watchdog_facts after = read_watchdog_facts();
    say(describe_release(going, opened, after.state, after.timeout));
    if (opened) {
        forget_armed();
    }
}

}  // namespace

int run_prepare(const arming_request* request)
{
    const device_holder holder = find_device_holder(identify_node(board::watchdog_device_path));
    if (holder.found) {
        const runtime_watchdog_scan setting =
            holder.pid == 1 ? find_runtime_watchdog_setting() : runtime_watchdog_scan{};
        say(describe_holder(holder, setting));
        return skip_start;
    }
    make_runtime_directory();
    if (request == nullptr) {
        return 0;
    }
    // The arming's own choice, made here too, where the start waits for it:
    // a setting that cannot work fails the start itself. Where the driver must
    // be asked, its answer is kept for the arming of this start.
    arming_facts facts{};
    facts.watchdog = read_watchdog_facts();
    arming_plan plan = choose_arming(*request, facts);
    if (plan.step == arming_step::ask_driver) {
        facts.answer = ask_driver(plan.timeout);
        keep_driver_answer(std::getenv("INVOCATION_ID"), facts.answer);  // NOLINT(concurrency-mt-unsafe)
        plan = choose_arming(*request, facts);
    }
    if (plan.step == arming_step::refuse) {
        say(plan.lines);
        return fail_start;
    }
    return 0;
}

int run_arming(const arming_request& request, const char* supervisor)
{
    arming_facts facts{};
    facts.watchdog = read_watchdog_facts();
    arming_plan plan = choose_arming(request, facts);
    if (plan.step == arming_step::ask_driver) {
        // The check before the start asked the driver: its answer, or the
        // driver again where it kept none.
        facts.answer = kept_driver_answer(std::getenv("INVOCATION_ID"));  // NOLINT(concurrency-mt-unsafe)
        if (facts.answer.result == driver_answer::outcome::not_asked) {
            facts.answer = ask_driver(plan.timeout);
        }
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

int run_release_at_stop()
{
    job_scan jobs{};
    const char* const argv[] = {"systemctl", "list-jobs", "--no-legend", "--plain", nullptr};
    read_tool_output(argv, scan_job, &jobs);
    const watchdog_facts facts = read_watchdog_facts();
    if (should_release({jobs.going, facts.state, armed_this_boot()})) {
        release_watchdog(jobs.going);
    }
    return 0;
}

int run_shutdown_step(const char* verb)
{
    const going_down going = going_down_for_verb(verb);
    const watchdog_facts facts = read_watchdog_facts();
    if (!should_release({going, facts.state, armed_this_boot()})) {
        return 0;
    }
    // A supervisor that survived the last kill (it is marked to, for a soft
    // reboot) still feeds: it goes first, and the device with it.
    const device_holder holder = find_device_holder(identify_node(board::watchdog_device_path));
    if (holder.found && std::strcmp(holder.name, board::supervisor_name) == 0) {
        ::kill(holder.pid, SIGKILL);
        for (int tries = 0; tries < 100 && find_device_holder(identify_node(board::watchdog_device_path)).found;
             ++tries) {
            pause_for(50);
        }
    }
    release_watchdog(going);
    return 0;
}

}  // namespace service
