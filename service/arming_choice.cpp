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
            add_line(plan.lines, "kick interval %s s is not below the watchdog timeout %d s", interval.digits,
                     plan.timeout);
        } else {
            add_line(plan.lines, "kick interval %d s is not below the watchdog timeout %d s", plan.interval,
                     plan.timeout);
        }
        return false;
    }
    if (interval.given && static_cast<long long>(plan.interval) * 2 > plan.timeout) {
        add_line(plan.lines,
                 "warning: kick interval %d s is above half the watchdog timeout %d s; one late "
                 "keep-alive resets the board",
                 plan.interval, plan.timeout);
        plan.lines.lines[plan.lines.count - 1].level = severity::warning;
    }
    return true;
}

// What the driver makes of the timeout, by what the kernel shows of it: the
// plan goes on, is refused (the last of `lines` says why), or waits for the
// driver's answer.
enum class fit : std::uint8_t { go, refuse, ask };

struct fitting {
    fit outcome;
    int timeout;        // the one to go on with, or to ask the driver for
    message chosen;     // why the package's timeout gave way, where it did
    bool every_second;  // a driver that tells no timeout: the supervisor feeds it every second
    message_list lines;
};

// What a fit reads: the timeout asked for (the administrator's, as given, or
// the package's) and the facts.
struct fit_request {
    int timeout;
    bool given;
    const char* given_text;
    const arming_facts& facts;
};

fitting going_on(const fit_request& asked)
{
    fitting fitted{};
    fitted.outcome = fit::go;
    fitted.timeout = asked.timeout;
    return fitted;
}

// A driver that cannot set a timeout (no WDIOF_SETTIMEOUT, as TI K3's and
// Xilinx's timebase watchdogs), where the kernel shows its options: it counts
// the one it holds, whatever is asked.
fitting fit_fixed_timeout(const fit_request& asked)
{
    fitting fitted = going_on(asked);
    const long long present = asked.facts.watchdog.timeout.value;
    if (asked.given && asked.timeout != present) {
        add_line(fitted.lines,
                 "the driver of %s cannot set a timeout: it holds %lld s, not %d s (set VELNOR_TIMEOUT=%lld)", device,
                 present, asked.timeout, present);
        fitted.outcome = fit::refuse;
    } else if (!asked.given && present != package_timeout) {
        fitted.timeout = static_cast<int>(present);
        append_format(fitted.chosen, "the driver of %s cannot set a timeout, and holds %lld s", device, present);
    }
    return fitted;
}

// The range the driver declares (6.1 on); a maximum of 0 declares none.
fitting fit_range(const fit_request& asked)
{
    fitting fitted = going_on(asked);
    const long long minimum = asked.facts.watchdog.min_timeout.value;
    const long long maximum = asked.facts.watchdog.max_timeout.value;
    if (asked.given) {
        if (asked.timeout < minimum || (maximum != 0 && asked.timeout > maximum)) {
            add_line(fitted.lines, "watchdog timeout '%s' (%d s) is outside what the driver of %s takes (%lld to ",
                     asked.given_text, asked.timeout, device, minimum);
            message& line = fitted.lines.lines[fitted.lines.count - 1];
            if (maximum != 0) {
                append_format(line, "%lld s)", maximum);
            } else {
                append_format(line, "no limit s)");
            }
            fitted.outcome = fit::refuse;
        }
    } else if (maximum != 0 && package_timeout > maximum) {
        fitted.timeout = static_cast<int>(maximum);
        append_format(fitted.chosen, "the driver of %s takes at most %lld s", device, maximum);
    } else if (package_timeout < minimum) {
        fitted.timeout = minimum <= kernel_timeout_limit ? static_cast<int>(minimum) : package_timeout;
        append_format(fitted.chosen, "the driver of %s takes no less than %lld s", device, minimum);
    }
    return fitted;
}

// Older kernels (5.10 among them) publish no range, and the supervisor would
// learn it only from the driver's answer, after the open has armed the
// watchdog: a refused timeout would reset the board at every boot. The one
// timeout known to work there is the one the driver holds now. A running
// watchdog (a restart after a run) resets the board if the start is refused
// as surely as if the driver refuses the timeout: there the driver decides.
fitting fit_without_range(const fit_request& asked)
{
    fitting fitted = going_on(asked);
    const long long present = asked.facts.watchdog.timeout.value;
    if (!asked.given) {
        fitted.timeout = static_cast<int>(present);
        if (present != package_timeout) {
            append_format(fitted.chosen, "%s publishes no timeout range, and the driver holds %lld s", class_directory,
                          present);
        }
    } else if (asked.timeout != present) {
        if (asked.facts.watchdog.state == shown_state::active) {
            add_line(fitted.lines,
                     "%s publishes no timeout range; the watchdog is running at %lld s, so the driver's answer to "
                     "%d s decides (a refusal resets the board, as a refused start would)",
                     class_directory, present, asked.timeout);
        } else {
            add_line(fitted.lines,
                     "%s publishes no timeout range; only the driver's present timeout, %lld s, is known to work, not "
                     "%d s (set VELNOR_TIMEOUT=%lld, or the driver's timeout with its module parameter)",
                     class_directory, present, asked.timeout, present);
            fitted.outcome = fit::refuse;
        }
    }
    return fitted;
}

// A driver that cannot set a timeout, as its own answer tells it.
fitting fit_answered_fixed_timeout(const fit_request& asked)
{
    fitting fitted = going_on(asked);
    const shown_number held = asked.facts.answer.held;
    if (!held.shown) {
        if (asked.given) {
            add_line(fitted.lines,
                     "the driver of %s cannot set a timeout and does not tell the one it holds, so %d s cannot be "
                     "checked (asked before the arming: %s shows no timeout range)",
                     device, asked.timeout, class_directory);
            fitted.outcome = fit::refuse;
            return fitted;
        }
        fitted.every_second = true;
        add_line(fitted.lines,
                 "the driver of %s cannot set a timeout and does not tell the one it holds (asked before the arming: "
                 "%s shows no timeout range): the supervisor feeds it every second",
                 device, class_directory);
    } else if (asked.given && asked.timeout != held.value) {
        add_line(fitted.lines,
                 "the driver of %s cannot set a timeout: it holds %lld s, not %d s (asked before the arming: %s shows "
                 "no timeout range; set VELNOR_TIMEOUT=%lld)",
                 device, held.value, asked.timeout, class_directory, held.value);
        fitted.outcome = fit::refuse;
    } else if (!asked.given && held.value != package_timeout) {
        fitted.timeout = static_cast<int>(held.value);
        append_format(fitted.chosen,
                      "the driver of %s cannot set a timeout and holds %lld s (asked before the arming: %s shows no "
                      "timeout range)",
                      device, held.value, class_directory);
    }
    return fitted;
}

// A kernel without watchdog sysfs shows no range, no timeout and no state:
// only the driver can tell, once the device is open. Refusing there would
// never arm the watchdog, which protects nothing. Asking stops nothing: the
// question leaves the watchdog running (a watchdog that ran before it, from
// an earlier run or the firmware, runs on), and the supervisor takes it over.
fitting fit_without_sysfs(const fit_request& asked)
{
    fitting fitted = going_on(asked);
    const shown_number held = asked.facts.answer.held;
    switch (asked.facts.answer.result) {
    case driver_answer::outcome::not_asked:
        fitted.outcome = fit::ask;
        break;
    case driver_answer::outcome::not_opened:
        add_line(fitted.lines,
                 "%s shows no timeout range (a kernel without watchdog sysfs), and its driver could not be asked: the "
                 "timeout %d s is not checked before the watchdog is armed; if the driver refuses it, the board "
                 "resets one timeout of the driver's later",
                 class_directory, asked.timeout);
        break;
    case driver_answer::outcome::taken:
        break;
    case driver_answer::outcome::refused:
        if (asked.given || !held.shown) {
            add_line(fitted.lines,
                     "the driver of %s refuses a timeout of %d s (asked before the arming: %s shows no timeout range)",
                     device, asked.timeout, class_directory);
            fitted.outcome = fit::refuse;
            break;
        }
        fitted.timeout = static_cast<int>(held.value);
        append_format(fitted.chosen,
                      "the driver of %s refuses %d s and holds %lld s (asked before the arming: %s shows no timeout "
                      "range)",
                      device, package_timeout, held.value, class_directory);
        break;
    case driver_answer::outcome::cannot_set:
        return fit_answered_fixed_timeout(asked);
    }
    return fitted;
}

// Whether the driver takes the supervisor's keep-alive, as far as its
// options show; false, with the reason as the last line, where it does not.
bool keepalive_taken(arming_plan& plan, const arming_facts& facts)
{
    const shown_number& shown = facts.watchdog.options;
    const shown_number& answered = facts.answer.options;
    if (shown.shown && (shown.value & WDIOF_KEEPALIVEPING) == 0) {
        add_line(plan.lines,
                 "the driver of %s takes no keep-alive (WDIOF_KEEPALIVEPING is not among the options "
                 "0x%llx that %s shows): the supervisor could not feed it",
                 device, shown.value, class_directory);
        return false;
    }
    if (!shown.shown && answered.shown && (answered.value & WDIOF_KEEPALIVEPING) == 0) {
        add_line(plan.lines,
                 "the driver of %s takes no keep-alive (WDIOF_KEEPALIVEPING is not among the options "
                 "0x%llx of its support record, asked before the arming): the supervisor could not feed it",
                 device, answered.value);
        return false;
    }
    return true;
}

// The driver, by the first of these that the kernel shows of it.
fitting fit_driver(const fit_request& asked)
{
    const watchdog_facts& watchdog = asked.facts.watchdog;
    if (watchdog.options.shown && (watchdog.options.value & WDIOF_SETTIMEOUT) == 0 && watchdog.timeout.shown) {
        return fit_fixed_timeout(asked);
    }
    if (watchdog.min_timeout.shown && watchdog.max_timeout.shown) {
        return fit_range(asked);
    }
    if (watchdog.timeout.shown) {
        return fit_without_range(asked);
    }
    return fit_without_sysfs(asked);
}

void append_lines(message_list& to, const message_list& from)
{
    for (std::size_t i = 0; i < from.count; ++i) {
        add_line(to, "%s", from.lines[i].text);
        to.lines[to.count - 1].level = from.lines[i].level;
    }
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
        add_line(plan.lines, "watchdog timeout '%s' is not a whole number of seconds", request.timeout);
        return refused(plan, facts);
    }
    if (interval.given == seconds_setting::form::not_whole) {
        add_line(plan.lines, "kick interval '%s' is not a whole number of seconds", request.interval);
        return refused(plan, facts);
    }
    if (given_timeout && (timeout.digit_count > 7 || timeout.value > kernel_timeout_limit)) {
        add_line(plan.lines, "watchdog timeout %s s is above what the kernel takes (%lld s)", timeout.digits,
                 kernel_timeout_limit);
        return refused(plan, facts);
    }
    if (interval_given.given && !interval_given.beyond_any_timeout && interval.value < 1) {
        add_line(plan.lines, "kick interval %s s is below 1 s", interval.digits);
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
        add_line(plan.lines, "%s is missing: %s has no watchdog driver", class_directory, device);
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
    const fitting fitted = fit_driver({plan.timeout, given_timeout, request.timeout, facts});
    append_lines(plan.lines, fitted.lines);
    plan.timeout = fitted.timeout;
    const message& chosen = fitted.chosen;
    const bool every_second = fitted.every_second;
    switch (fitted.outcome) {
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
                     "%s: the watchdog is armed at %d s, not the package's %d s, with the kick interval "
                     "of %d s set (VELNOR_TIMEOUT in a drop-in chooses another timeout)",
                     chosen.text, plan.timeout, package_timeout, plan.interval);
        } else {
            add_line(plan.lines,
                     "%s: the watchdog is armed at %d s with a kick interval of %d s, not the package's "
                     "%d s and %d s (VELNOR_TIMEOUT and VELNOR_INTERVAL in a drop-in choose others)",
                     chosen.text, plan.timeout, plan.interval, package_timeout, package_interval);
        }
    } else if (!interval_given.given && !every_second && plan.interval != package_interval) {
        add_line(plan.lines,
                 "the kick interval is %d s, half the watchdog timeout of %d s, not the package's %d s "
                 "(VELNOR_INTERVAL in a drop-in chooses another)",
                 plan.interval, plan.timeout, package_interval);
    }
    // The driver was asked with the device's release left without the magic
    // character: the watchdog runs from the question on.
    const driver_answer::outcome asked = facts.answer.result;
    if (asked != driver_answer::outcome::not_asked && asked != driver_answer::outcome::not_opened) {
        add_line(plan.lines,
                 "the driver of %s was asked before the arming and the watchdog left running for the "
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
