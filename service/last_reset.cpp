/*
 * Turns the watchdog's bootstatus into a report, then sends that report as one journal entry, or
 * as a bare line on standard error when the journal takes none. say_last_reset does not look at
 * `say`: its caller has to, since an empty report would go out with an empty MESSAGE.
 */
#include "last_reset.h"

#include "journal_entry.h"

#include <linux/watchdog.h>

#include <cstdio>

namespace service {

last_reset_report choose_last_reset(const shown_number& bootstatus)
{
    last_reset_report report{};
    // WDIOF_CARDRESET is one bit (0x20) among others: a bootstatus of 33 reports a watchdog reset,
    // 1 does not.
    if (!bootstatus.shown || (bootstatus.value & WDIOF_CARDRESET) == 0) {
        return report;
    }
    report.say = true;
    report.bootstatus = bootstatus.value;
    append_format(report.line,
                  "velnor_ini: the last reset of this board was its watchdog's: the driver of %s says so (bootstatus "
                  "%lld, WDIOF_CARDRESET)",
                  board::watchdog_device_path, bootstatus.value);
    return report;
}

void say_last_reset(const last_reset_report& report, pid_t supervisor)
{
    message text{};
    append_format(text, "MESSAGE=%s", report.line.text);
    message message_id{};
    append_format(message_id, "MESSAGE_ID=%s", board::last_reset_message_id);
    message status{};
    append_format(status, "WATCHDOG_BOOTSTATUS=%lld", report.bootstatus);
    message object{};
    append_format(object, "OBJECT_PID=%d", static_cast<int>(supervisor));
    const char* const fields[] = {text.text,   message_id.text, "VELNOR_LAST_RESET=watchdog",
                                  status.text, "PRIORITY=4",    "SYSLOG_IDENTIFIER=velnor_ini",
                                  object.text};
    // OBJECT_PID stands last so that a shorter count drops it: 7 fields with a supervisor, 6 where
    // its pid is 0 or less.
    const std::size_t count = sizeof fields / sizeof fields[0] - (supervisor > 0 ? 0 : 1);
    if (!send_journal_entry(fields, count)) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(stderr, "%s\n", report.line.text);
    }
}

}  // namespace service
