// ExecStart=: the arming, which becomes the supervisor.

#include "steps.h"

#include "arming_choice.h"
#include "driver_question.h"
#include "lines.h"
#include "runtime_marks.h"
#include "watchdog_device.h"
#include "watchdog_facts.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace service {
namespace {

void forget_magic_character(bool shown);

}  // namespace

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
    char name[32];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(name, sizeof name, "@%s", board::supervisor_name);
    const char* const argv[] = {name, timeout, interval, nullptr};
    ::execv(supervisor, const_cast<char* const*>(argv));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    message line{};
    append_format(line, "cannot run %s: %s", supervisor, std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
    line.level = severity::error;
    say(line);
    return 1;
}

namespace {

// The kernel forgets a pending magic character at every write to the device,
// and takes any byte but 'V' as a keep-alive: one zero byte forgets it. The
// open started the watchdog where it was idle, and the release that follows,
// without the character, leaves it running (the kernel logs that it did not
// stop) for the supervisor that opens it next. The character itself would
// stop it, and one that the firmware started, which reads idle too.
void forget_magic_character(bool shown)
{
    message line{};
    const int descriptor = board::watchdog_open();
    const bool forgot = descriptor >= 0 && board::watchdog_write_forgetting_byte(descriptor) == 1;
    if (descriptor >= 0) {
        board::watchdog_close(descriptor);
    }
    if (!forgot) {
        append_format(line,
                      "cannot clear the magic close character left with %s: if the supervisor dies, the watchdog may "
                      "stop instead of resetting the board",
                      board::watchdog_device_path);
        line.level = severity::warning;
    } else if (shown) {
        append_format(line, "forgot a magic close character left with the idle %s; the watchdog runs from here",
                      board::watchdog_device_path);
    }
    say(line);
}

}  // namespace
}  // namespace service
