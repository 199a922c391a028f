/*
 * Takes a snapshot of the watchdog from sysfs text, without opening the device, which would start
 * it. Numeric attributes pass from read_attribute through parse_attribute_number into their
 * fields; a file that cannot be read, or text that does not parse, leaves its field not shown,
 * which callers can tell from a real 0. The core's parameters are read first, since they do not
 * depend on the class directory, whose absence ends the reading early.
 */
#include "watchdog_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace service {
namespace {

struct attribute_text {
    char text[64];
};

// The attribute's text with one read, as sysfs gives it; false where there is none.
bool read_attribute(const char* directory, const char* name, attribute_text& attribute)
{
    char path[PATH_MAX];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    if (std::snprintf(path, sizeof path, "%s/%s", directory, name) >= static_cast<int>(sizeof path)) {
        // A cut path could name another file.
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open(2)
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    // One byte is held back for the terminator, so at most 63 are read.
    const ssize_t length = ::read(file, attribute.text, sizeof attribute.text - 1);
    ::close(file);
    if (length < 0) {
        return false;
    }
    attribute.text[length] = '\0';
    // sysfs ends its text with a newline, which would defeat the exact comparisons and the digit
    // check below.
    attribute.text[std::strcspn(attribute.text, "\n")] = '\0';
    return true;
}

shown_number number_attribute(const char* directory, const char* name)
{
    attribute_text attribute{};
    return read_attribute(directory, name, attribute) ? parse_attribute_number(attribute.text) : shown_number{};
}

}  // namespace

shown_number parse_attribute_number(const char* text)
{
    const bool hexadecimal = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hexadecimal ? text + 2 : text;
    // strtoll alone would take leading spaces, a sign or trailing text. Here "60s" is refused, as
    // 2 of its 3 characters are digits, and so are "-1", "" and a bare "0x".
    if (*digits == '\0' ||
        std::strspn(digits, hexadecimal ? "0123456789abcdefABCDEF" : "0123456789") != std::strlen(digits)) {
        return {};
    }
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // reject a good value. "0x8180" gives 33152; "010" is decimal 10, not octal.
    errno = 0;
    const long long value = std::strtoll(digits, nullptr, hexadecimal ? 16 : 10);
    if (errno != 0) {
        return {};
    }
    return {true, value};
}

watchdog_facts read_watchdog_facts(const char* class_directory, const char* core_parameters)
{
    // Zeroed, every number starts as not shown and the state as not_shown.
    watchdog_facts facts{};
    facts.open_timeout = number_attribute(core_parameters, "open_timeout");
    attribute_text handles{};
    if (read_attribute(core_parameters, "handle_boot_enabled", handles) &&
        (std::strcmp(handles.text, "Y") == 0 || std::strcmp(handles.text, "N") == 0)) {
        facts.handle_boot_enabled = {true, handles.text[0] == 'Y' ? 1 : 0};
    }
    struct stat directory {};
    facts.class_directory = ::stat(class_directory, &directory) == 0 && S_ISDIR(directory.st_mode);
    if (!facts.class_directory) {
        return facts;
    }
    attribute_text state{};
    // Any other text leaves the state not_shown rather than guessing inactive.
    if (read_attribute(class_directory, "state", state)) {
        if (std::strcmp(state.text, "active") == 0) {
            facts.state = shown_state::active;
        } else if (std::strcmp(state.text, "inactive") == 0) {
            facts.state = shown_state::inactive;
        }
    }
    facts.timeout = number_attribute(class_directory, "timeout");
    facts.min_timeout = number_attribute(class_directory, "min_timeout");
    facts.max_timeout = number_attribute(class_directory, "max_timeout");
    facts.timeleft = number_attribute(class_directory, "timeleft");
    facts.status = number_attribute(class_directory, "status");
    facts.bootstatus = number_attribute(class_directory, "bootstatus");
    facts.options = number_attribute(class_directory, "options");
    return facts;
}

}  // namespace service
