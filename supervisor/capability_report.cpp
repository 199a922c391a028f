/*
 * Turns the driver's options word into one line of text. A lookup matches the low byte against
 * single flags, and the writer falls back to printing the whole word as a number when the lookup
 * returns null.
 */
#include "capability_report.h"

#include <linux/watchdog.h>

#include <cstring>

namespace supervisor {
namespace {

const char* flag_text(std::uint32_t low_byte)
{
    // Compares the whole byte instead of testing bits, so 0x81, overheat together with
    // set-timeout, matches no case and ends up as "Code: 129".
    switch (low_byte) {
    case WDIOF_OVERHEAT:
        return " Reset due to CPU overheat \r\n";
    case WDIOF_FANFAULT:
        return " Fan failed \r\n";
    case WDIOF_EXTERN1:
        return " External relay 1 \r\n";
    case WDIOF_EXTERN2:
        return " External relay 2 \r\n";
    case WDIOF_POWERUNDER:
        return " Power bad/power fault \r\n";
    case WDIOF_CARDRESET:
        return " Card previously reset the CPU \r\n";
    case WDIOF_POWEROVER:
        return " Power over voltage \r\n";
    case WDIOF_SETTIMEOUT:
        return " Set timeout (in seconds) \r\n";
    default:
        return nullptr;
    }
}

}  // namespace

void write_capability_report(std::FILE* out, std::uint32_t options)
{
    std::fputs("Last error ?", out);
    if (const char* text = flag_text(options & 0xFFU)) {
        std::fputs(text, out);
        return;
    }
    std::int32_t as_signed = 0;
    std::memcpy(&as_signed, &options, sizeof as_signed);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fprintf(out, "Code: %d \r\n", as_signed);
}

}  // namespace supervisor
