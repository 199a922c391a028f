// ExecCondition=: the check before the start, which the start waits for.

#include "steps.h"

#include "arming_choice.h"
#include "driver_question.h"
#include "holder_choice.h"
#include "holder_facts.h"
#include "lines.h"
#include "runtime_marks.h"
#include "runtime_watchdog_facts.h"
#include "watchdog_facts.h"

#include <cstdlib>

namespace service {

int run_prepare(const arming_request* request)
{
    const device_holder holder = find_device_holder(identify_watchdog_nodes());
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

}  // namespace service
