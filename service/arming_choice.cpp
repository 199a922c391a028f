#include "arming_choice.h"

#include "seconds_setting.h"

#include <linux/watchdog.h>

#include <climits>
#include <cstdint>

namespace service {
namespace {

using board::package_interval;
using board::package_timeout;

const char* const device = board::watchdog_device_path;
const char* const class_directory = board::watchdog_class_path;

// The package's interval for a timeout: 10 s, or half a shorter timeout, and 1 s at the least.
int default_interval(int timeout)
{
    return board::kick_interval_for(timeout, package_interval);
}

// What the kernel does with a watchdog that the firmware started, which it
// shows inactive until a process opens it.
void append_boot_handling(message& line, const watchdog_facts& watchdog)
{
    if (watchdog.handle_boot_enabled.shown && watchdog.handle_boot_enabled.value == 0) {
        append_format(line, "had the firmware started it, nothing feeds it (watchdog.handle_boot_enabled=0)");
    } else if (watchdog.open_timeout.shown && watchdog.open_timeout.value > 0) {
        append_format(line,
                      "had the firmware started it, the kernel feeds it until %lld s after its driver loaded "
                      "(watchdog.open_timeout=%lld)",
                      watchdog.open_timeout.value, watchdog.open_timeout.value);
    } else if (watchdog.open_timeout.shown) {
        append_format(line, "had the firmware started it, the kernel feeds it until a process opens it "
                            "(watchdog.open_timeout=0)");
    } else {
        append_format(line, "had the firmware started it, the kernel feeds it for watchdog.open_timeout= seconds "
                            "after its driver loaded");
    }
}

// What the watchdog does after a refused start, as far as the kernel shows it:
// a restart stops the supervisor first, and the run before leaves it armed.
// Nothing the refusal did stopped it.
void append_after_refusal(message& line, const arming_facts& facts)
{
    const watchdog_facts& watchdog = facts.watchdog;
    switch (watchdog.state) {
    case shown_state::inactive:
        append_format(line, ", and the kernel shows the watchdog inactive: no process has opened it; ");
        append_boot_handling(line, watchdog);
        return;
    case shown_state::active:
        append_format(line, ", and the watchdog is running: unless another process feeds it, it resets the board ");
        if (watchdog.timeleft.shown) {
            append_format(line, "in %lld s", watchdog.timeleft.value);
        } else if (watchdog.timeout.shown) {
            append_format(line, "within %lld s of its last keep-alive", watchdog.timeout.value);
        } else {
            append_format(line, "one timeout after its last keep-alive");
        }
        return;
    case shown_state::not_shown:
        break;
    }
    const driver_answer::outcome asked = facts.answer.result;
    if (asked != driver_answer::outcome::not_asked && asked != driver_answer::outcome::not_opened) {
        append_format(line, "; the kernel does not show whether the watchdog ran before the check, which left it "
                            "running: unless another process feeds it, it resets the board ");
        if (facts.answer.held.shown) {
            append_format(line, "%lld s after the check", facts.answer.held.value);
        } else {
            append_format(line, "one timeout of the driver's after the check");
        }
    } else {
        append_format(line, "; the kernel does not show whether the watchdog is running: if it is (an earlier "
                            "run's, or the firmware's), nothing here stops it");
    }
}

// The last line says why; the refusal adds what the watchdog does now.
arming_plan refused(arming_plan plan, const arming_facts& facts)
{
    message& line = plan.lines.lines[plan.lines.count - 1];
    append_format(line, "; not starting");
    append_after_refusal(line, facts);
    line.level = severity::error;
    plan.step = arming_step::refuse;
    return plan;
}

struct interval_setting {
    bool given;
    bool beyond_any_timeout;  // more digits than any timeout the kernel takes
    const char* digits;
};

// The interval against the timeout, once both are known: false, with the
// reason as the last line, where it cannot work.
bool interval_fits(arming_plan& plan, const interval_setting& interval)
{
    if (interval.beyond_any_timeout || plan.interval >= plan.timeout) {
        if (interval.given) {
            add_line(plan.lines, "velnor_ini: kick interval %s s is not below the watchdog timeout %d s",
                     interval.digits, plan.timeout);
        } else {
            add_line(plan.lines, "velnor_ini: kick interval %d s is not below the watchdog timeout %d s", plan.interval,
                     plan.timeout);
        }
        return false;
    }
    if (interval.given && static_cast<long long>(plan.interval) * 2 > plan.timeout) {
        add_line(plan.lines,
                 "velnor_ini: warning: kick interval %d s is above half the watchdog timeout %d s; one late "
                 "keep-alive resets the board",
                 plan.interval, plan.timeout);
        plan.lines.lines[plan.lines.count - 1].level = severity::warning;
    }
    return true;
}

// What the driver makes of the timeout, by what the kernel shows of it: the
// plan goes on, is refused (its last line says why), or waits for the
// driver's answer. `chosen` says why the package's timeout gave way, where it
// did; `every_second` that the supervisor must feed a driver that tells no
// timeout every second.
enum class fit : std::uint8_t { go, refuse, ask };

struct fitting {
    arming_plan& plan;
    message& chosen;
    bool& every_second;
    const arming_request& request;
    const arming_facts& facts;
    bool given_timeout;
};

// A driver that cannot set a timeout (no WDIOF_SETTIMEOUT, as TI K3's and
// Xilinx's timebase watchdogs), where the kernel shows its options: it counts
// the one it holds, whatever is asked.
fit fit_fixed_timeout(const fitting& to)
{
    const long long present = to.facts.watchdog.timeout.value;
    if (to.given_timeout && to.plan.timeout != present) {
        add_line(
            to.plan.lines,
            "velnor_ini: the driver of %s cannot set a timeout: it holds %lld s, not %d s (set VELNOR_TIMEOUT=%lld)",
            device, present, to.plan.timeout, present);
        return fit::refuse;
    }
    if (!to.given_timeout && present != package_timeout) {
        to.plan.timeout = static_cast<int>(present);
        append_format(to.chosen, "the driver of %s cannot set a timeout, and holds %lld s", device, present);
    }
    return fit::go;
}

// The range the driver declares (6.1 on); a maximum of 0 declares none.
fit fit_range(const fitting& to)
{
    const long long minimum = to.facts.watchdog.min_timeout.value;
    const long long maximum = to.facts.watchdog.max_timeout.value;
    if (to.given_timeout) {
        if (to.plan.timeout < minimum || (maximum != 0 && to.plan.timeout > maximum)) {
            add_line(to.plan.lines,
                     "velnor_ini: watchdog timeout '%s' (%d s) is outside what the driver of %s takes (%lld to ",
                     to.request.timeout, to.plan.timeout, device, minimum);
            message& line = to.plan.lines.lines[to.plan.lines.count - 1];
            if (maximum != 0) {
                append_format(line, "%lld s)", maximum);
            } else {
                append_format(line, "no limit s)");
            }
            return fit::refuse;
        }
    } else if (maximum != 0 && package_timeout > maximum) {
        to.plan.timeout = static_cast<int>(maximum);
        append_format(to.chosen, "the driver of %s takes at most %lld s", device, maximum);
    } else if (package_timeout < minimum) {
        to.plan.timeout = minimum <= kernel_timeout_limit ? static_cast<int>(minimum) : package_timeout;
        append_format(to.chosen, "the driver of %s takes no less than %lld s", device, minimum);
    }
    return fit::go;
}

// Older kernels (5.10 among them) publish no range, and the supervisor would
// learn it only from the driver's answer, after the open has armed the
// watchdog: a refused timeout would reset the board at every boot. The one
// timeout known to work there is the one the driver holds now. A running
// watchdog (a restart after a run) resets the board if the start is refused
// as surely as if the driver refuses the timeout: there the driver decides.
fit fit_without_range(const fitting& to)
{
    const long long present = to.facts.watchdog.timeout.value;
    if (!to.given_timeout) {
        to.plan.timeout = static_cast<int>(present);
        if (present != package_timeout) {
            append_format(to.chosen, "%s publishes no timeout range, and the driver holds %lld s", class_directory,
                          present);
        }
    } else if (to.plan.timeout != present) {
        if (to.facts.watchdog.state == shown_state::active) {
            add_line(to.plan.lines,
                     "velnor_ini: %s publishes no timeout range; the watchdog is running at %lld s, so the driver's "
                     "answer to %d s decides (a refusal resets the board, as a refused start would)",
                     class_directory, present, to.plan.timeout);
        } else {
            add_line(to.plan.lines,
                     "velnor_ini: %s publishes no timeout range; only the driver's present timeout, %lld s, is known "
                     "to work, not %d s (set VELNOR_TIMEOUT=%lld, or the driver's timeout with its module parameter)",
                     class_directory, present, to.plan.timeout, present);
            return fit::refuse;
        }
    }
    return fit::go;
}

// A driver that cannot set a timeout, as its own answer tells it.
fit fit_answered_fixed_timeout(const fitting& to)
{
    const shown_number held = to.facts.answer.held;
    if (!held.shown) {
        if (to.given_timeout) {
            add_line(to.plan.lines,
                     "velnor_ini: the driver of %s cannot set a timeout and does not tell the one it holds, so %d s "
                     "cannot be checked (asked before the arming: %s shows no timeout range)",
                     device, to.plan.timeout, class_directory);
            return fit::refuse;
        }
        to.every_second = true;
        add_line(to.plan.lines,
                 "velnor_ini: the driver of %s cannot set a timeout and does not tell the one it holds (asked before "
                 "the arming: %s shows no timeout range): the supervisor feeds it every second",
                 device, class_directory);
    } else if (to.given_timeout && to.plan.timeout != held.value) {
        add_line(to.plan.lines,
                 "velnor_ini: the driver of %s cannot set a timeout: it holds %lld s, not %d s (asked before the "
                 "arming: %s shows no timeout range; set VELNOR_TIMEOUT=%lld)",
                 device, held.value, to.plan.timeout, class_directory, held.value);
        return fit::refuse;
    } else if (!to.given_timeout && held.value != package_timeout) {
        to.plan.timeout = static_cast<int>(held.value);
        append_format(to.chosen,
                      "the driver of %s cannot set a timeout and holds %lld s (asked before the arming: %s shows no "
                      "timeout range)",
                      device, held.value, class_directory);
    }
    return fit::go;
}

// A kernel without watchdog sysfs shows no range, no timeout and no state:
// only the driver can tell, once the device is open. Refusing there would
// never arm the watchdog, which protects nothing. Asking stops nothing: the
// question leaves the watchdog running (a watchdog that ran before it, from
// an earlier run or the firmware, runs on), and the supervisor takes it over.
fit fit_without_sysfs(const fitting& to)
{
    const shown_number held = to.facts.answer.held;
    switch (to.facts.answer.result) {
    case driver_answer::outcome::not_asked:
        return fit::ask;
    case driver_answer::outcome::not_opened:
        add_line(to.plan.lines,
                 "velnor_ini: %s shows no timeout range (a kernel without watchdog sysfs), and its driver could not "
                 "be asked: the timeout %d s is not checked before the watchdog is armed; if the driver refuses it, "
                 "the board resets one timeout of the driver's later",
                 class_directory, to.plan.timeout);
        return fit::go;
    case driver_answer::outcome::taken:
        return fit::go;
    case driver_answer::outcome::refused:
        if (to.given_timeout || !held.shown) {
            add_line(to.plan.lines,
                     "velnor_ini: the driver of %s refuses a timeout of %d s (asked before the arming: %s shows no "
                     "timeout range)",
                     device, to.plan.timeout, class_directory);
            return fit::refuse;
        }
        to.plan.timeout = static_cast<int>(held.value);
        append_format(to.chosen,
                      "the driver of %s refuses %d s and holds %lld s (asked before the arming: %s shows no timeout "
                      "range)",
                      device, package_timeout, held.value, class_directory);
        return fit::go;
    case driver_answer::outcome::cannot_set:
        return fit_answered_fixed_timeout(to);
    }
    return fit::go;
}

// Whether the driver takes the supervisor's keep-alive, as far as its
// options show; false, with the reason as the last line, where it does not.
bool keepalive_taken(arming_plan& plan, const arming_facts& facts)
{
    const shown_number& shown = facts.watchdog.options;
    const shown_number& answered = facts.answer.options;
    if (shown.shown && (shown.value & WDIOF_KEEPALIVEPING) == 0) {
        add_line(plan.lines,
                 "velnor_ini: the driver of %s takes no keep-alive (WDIOF_KEEPALIVEPING is not among the options "
                 "0x%llx that %s shows): the supervisor could not feed it",
                 device, shown.value, class_directory);
        return false;
    }
    if (!shown.shown && answered.shown && (answered.value & WDIOF_KEEPALIVEPING) == 0) {
        add_line(plan.lines,
                 "velnor_ini: the driver of %s takes no keep-alive (WDIOF_KEEPALIVEPING is not among the options "
                 "0x%llx of its support record, asked before the arming): the supervisor could not feed it",
                 device, answered.value);
        return false;
    }
    return true;
}

// The driver, by the first of these that the kernel shows of it.
fit fit_driver(const fitting& to)
{
    const watchdog_facts& watchdog = to.facts.watchdog;
    if (watchdog.options.shown && (watchdog.options.value & WDIOF_SETTIMEOUT) == 0 && watchdog.timeout.shown) {
        return fit_fixed_timeout(to);
    }
    if (watchdog.min_timeout.shown && watchdog.max_timeout.shown) {
        return fit_range(to);
    }
    if (watchdog.timeout.shown) {
        return fit_without_range(to);
    }
    return fit_without_sysfs(to);
}

}  // namespace

arming_plan choose_arming(const arming_request& request, const arming_facts& facts)
{
    arming_plan plan{};
    const seconds_setting timeout = read_seconds_setting(request.timeout);
    const seconds_setting interval = read_seconds_setting(request.interval);
    const bool given_timeout = timeout.given != seconds_setting::form::unset;
    const interval_setting interval_given{interval.given != seconds_setting::form::unset, interval.digit_count > 7,
                                          interval.digits};

    if (timeout.given == seconds_setting::form::not_whole) {
        add_line(plan.lines, "velnor_ini: watchdog timeout '%s' is not a whole number of seconds", request.timeout);
        return refused(plan, facts);
    }
    if (interval.given == seconds_setting::form::not_whole) {
        add_line(plan.lines, "velnor_ini: kick interval '%s' is not a whole number of seconds", request.interval);
        return refused(plan, facts);
    }
    if (given_timeout && (timeout.digit_count > 7 || timeout.value > kernel_timeout_limit)) {
        add_line(plan.lines, "velnor_ini: watchdog timeout %s s is above what the kernel takes (%lld s)",
                 timeout.digits, kernel_timeout_limit);
        return refused(plan, facts);
    }
    if (interval_given.given && !interval_given.beyond_any_timeout && interval.value < 1) {
        add_line(plan.lines, "velnor_ini: kick interval %s s is below 1 s", interval.digits);
        return refused(plan, facts);
    }
    plan.timeout = given_timeout ? timeout.value : package_timeout;
    plan.interval = interval_given.given ? (interval_given.beyond_any_timeout ? INT_MAX : interval.value) : 0;
    // An administrator's timeout is checked against the interval before
    // anything is asked of the driver.
    if (given_timeout) {
        if (!interval_given.given) {
            plan.interval = default_interval(plan.timeout);
        }
        if (!interval_fits(plan, interval_given)) {
            return refused(plan, facts);
        }
    }

    // The unit starts once the node is there, and the class directory comes
    // with it: without it there is no driver to arm.
    const watchdog_facts& watchdog = facts.watchdog;
    if (!watchdog.class_directory) {
        add_line(plan.lines, "velnor_ini: %s is missing: %s has no watchdog driver", class_directory, device);
        return refused(plan, facts);
    }

    // A driver that takes no keep-alive request (no WDIOF_SETTIMEOUT's
    // neighbour WDIOF_KEEPALIVEPING) refuses the supervisor's first one, and
    // the board resets one timeout after every start: refused wherever the
    // options are shown, by the kernel or by the driver's answer.
    if (!keepalive_taken(plan, facts)) {
        return refused(plan, facts);
    }

    // Why the package's timeout gives way to another, where it does.
    message chosen{};
    bool every_second = false;
    switch (fit_driver({plan, chosen, every_second, request, facts, given_timeout})) {
    case fit::refuse:
        return refused(plan, facts);
    case fit::ask:
        plan.step = arming_step::ask_driver;
        return plan;
    case fit::go:
        break;
    }

    if (!given_timeout) {
        if (every_second) {
            plan.interval = 1;
        } else if (!interval_given.given) {
            plan.interval = default_interval(plan.timeout);
        }
        if (!every_second && !interval_fits(plan, interval_given)) {
            return refused(plan, facts);
        }
    }
    if (chosen.text[0] != '\0') {
        if (interval_given.given) {
            add_line(plan.lines,
                     "velnor_ini: %s: the watchdog is armed at %d s, not the package's %d s, with the kick interval "
                     "of %d s set (VELNOR_TIMEOUT in a drop-in chooses another timeout)",
                     chosen.text, plan.timeout, package_timeout, plan.interval);
        } else {
            add_line(plan.lines,
                     "velnor_ini: %s: the watchdog is armed at %d s with a kick interval of %d s, not the package's "
                     "%d s and %d s (VELNOR_TIMEOUT and VELNOR_INTERVAL in a drop-in choose others)",
                     chosen.text, plan.timeout, plan.interval, package_timeout, package_interval);
        }
    } else if (!interval_given.given && !every_second && plan.interval != package_interval) {
        add_line(plan.lines,
                 "velnor_ini: the kick interval is %d s, half the watchdog timeout of %d s, not the package's %d s "
                 "(VELNOR_INTERVAL in a drop-in chooses another)",
                 plan.interval, plan.timeout, package_interval);
    }
    // The driver was asked with the device's release left without the magic
    // character: the watchdog runs from the question on.
    const driver_answer::outcome asked = facts.answer.result;
    if (asked != driver_answer::outcome::not_asked && asked != driver_answer::outcome::not_opened) {
        add_line(plan.lines,
                 "velnor_ini: the driver of %s was asked before the arming and the watchdog left running for the "
                 "supervisor: %s does not show whether it ran before, and the magic character would have stopped it "
                 "(the kernel logs that it did not stop)",
                 device, class_directory);
    }
    // Only an idle watchdog can carry a pending magic character; where the
    // kernel shows no status, one may be. Forgetting it leaves the watchdog
    // running, for the supervisor that opens it next.
    if (watchdog.state == shown_state::inactive &&
        (!watchdog.status.shown || (watchdog.status.value & WDIOF_MAGICCLOSE) != 0)) {
        plan.forget_magic_character = true;
        plan.magic_character_shown = watchdog.status.shown;
    }
    plan.step = arming_step::arm;
    return plan;
}

}  // namespace service
