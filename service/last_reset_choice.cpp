/*
 * Decides from bootstatus whether the watchdog caused the last reset and words the warning for it,
 * sending nothing itself; where the value is not shown or lacks WDIOF_CARDRESET, the report stays
 * empty with `say` false.
 */
#include "last_reset_choice.h"

#include <linux/watchdog.h>

namespace service {

last_reset_report choose_last_reset(const shown_number& bootstatus)
{
    last_reset_report report{};
    if (!bootstatus.shown || (bootstatus.value & WDIOF_CARDRESET) == 0) {
        return report;
    }
    report.say = true;
    report.bootstatus = bootstatus.value;
    report.line.level = severity::warning;
    append_format(report.line,
                  "the last reset of this board was its watchdog's: the driver of %s says so (bootstatus "
                  "%lld, WDIOF_CARDRESET)",
                  board::watchdog_device_path, bootstatus.value);
    return report;
}

}  // namespace service
