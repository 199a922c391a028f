/*
 * Questions the driver in one pass over a single descriptor: the support record decides whether a
 * timeout is tried or just read, and the outcome and the timeout held are gathered before the one
 * close at the end.
 */
#include "driver_question.h"

#include "watchdog_device.h"

namespace service {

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
    // A driver whose record lacks WDIOF_SETTIMEOUT is not asked to set one.
    int held = 0;
    // Covers both ways to this outcome: a record without WDIOF_SETTIMEOUT, and an attempt that
    // answers cannot_set.
    answer.result = driver_answer::outcome::cannot_set;
    // A record that could not be read leaves options not shown, and the timeout is then tried all
    // the same.
    if (answer.options.shown && (support.options & WDIOF_SETTIMEOUT) == 0) {
        if (board::watchdog_get_timeout(descriptor, &held) != 0) {
            held = 0;
        }
    } else {
        const board::timeout_attempt attempt = board::try_watchdog_timeout(descriptor, seconds);
        held = attempt.seconds;
        switch (attempt.answer) {
        case board::timeout_answer::taken:
            answer.result = driver_answer::outcome::taken;
            break;
        case board::timeout_answer::refused:
            answer.result = driver_answer::outcome::refused;
            if (board::watchdog_get_timeout(descriptor, &held) != 0) {
                held = 0;
            }
            break;
        case board::timeout_answer::cannot_set:
            break;
        }
    }
    // Zero stands for a failed reading, which leaves held not shown.
    if (held > 0) {
        answer.held = {true, held};
    }
    board::watchdog_close(descriptor);
    return answer;
}

}  // namespace service
