/*
 * Turns the command line into fleet_options, stopping at the first argument it cannot take and
 * leaving the reason in the caller's option_error. Options that are not given keep the values the
 * caller put there, and after a failure those already read stay set. Relative times are counted
 * back from the one now_usec passed in, so that --since and --until share the same moment. The
 * checks that compare two options wait until the loop is done, so the order of the arguments does
 * not matter to them.
 */
#include "fleet_options.h"

#include "fleet_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace fleet {
namespace {

// Takes "-2h" and the like; the caller has seen the minus, so the number starts one byte on.
bool relative_time(const char* text, std::uint64_t now_usec, std::uint64_t* usec)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const unsigned long long count = std::strtoull(text + 1, &end, 10);
    // Refuses an overflow, a missing number, a missing unit as in "-90", and more than one byte
    // after the number as in "-90min". The second byte is looked at only once the first is known
    // not to be the terminator.
    if (errno != 0 || end == text + 1 || end[0] == '\0' || end[1] != '\0') {
        return false;
    }
    std::uint64_t unit = 0;
    switch (end[0]) {
    case 's':
        unit = 1;
        break;
    case 'm':
        unit = 60;
        break;
    case 'h':
        unit = 3600;
        break;
    case 'd':
        unit = 86400;
        break;
    default:
        return false;
    }
    // Dividing first keeps the product below from overflowing and the difference from falling
    // below zero. With now at 100 s, "-2m" is refused, as 100 / 60 is 1.
    if (count > now_usec / usec_per_second / unit) {
        return false;
    }
    *usec = now_usec - count * unit * usec_per_second;
    return true;
}

bool calendar_time(const char* text, std::uint64_t* usec)
{
    // Zeroed, so that a date alone means midnight and a time without seconds means second 0.
    std::tm stamp{};
    const char* end = strptime(text, "%Y-%m-%d", &stamp);
    if (end != nullptr && *end == ' ') {
        const char* clock = strptime(end + 1, "%H:%M", &stamp);
        if (clock != nullptr && *clock == ':') {
            clock = strptime(clock + 1, "%S", &stamp);
        }
        // A clock that did not parse is null here, and the test below then refuses the whole text.
        end = clock;
    }
    if (end == nullptr || *end != '\0') {
        return false;
    }
    // timegm takes the fields as UTC whatever the host's time zone; mktime would take them as
    // local time.
    const std::time_t seconds = timegm(&stamp);
    if (seconds < 0) {
        return false;
    }
    *usec = static_cast<std::uint64_t>(seconds) * usec_per_second;
    return true;
}

bool number_of_seconds(const char* text, std::uint64_t* usec)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long seconds = std::strtoull(text, &end, 10);
    // The upper bound keeps the multiplication within 64 bits. It also refuses "-1", which
    // strtoull turns into the largest value instead of an error.
    if (errno != 0 || end == text || *end != '\0' || seconds == 0 || seconds > UINT64_MAX / usec_per_second) {
        return false;
    }
    *usec = seconds * usec_per_second;
    return true;
}

}  // namespace

// On failure the target is left as it was.
bool parse_time(const char* text, std::uint64_t now_usec, std::uint64_t* usec)
{
    if (std::strcmp(text, "now") == 0) {
        *usec = now_usec;
        return true;
    }
    if (text[0] == '-') {
        return relative_time(text, now_usec, usec);
    }
    return calendar_time(text, usec);
}

bool parse_options(int argc, char** argv, std::uint64_t now_usec, fleet_options* options, option_error* why)
{
    // "--since needs a value": the option, then what is wrong with it.
    const auto fail = [why](const char* option, const char* wrong) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::snprintf(why->text, sizeof why->text, "%s %s", option, wrong);
        // Returning false lets a caller report and leave in one statement.
        return false;
    };
    for (int at = 1; at < argc; ++at) {
        const char* argument = argv[at];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            // Parsing goes on, so a wrong argument after --help still fails.
            options->help = true;
            continue;
        }
        if (std::strcmp(argument, "--check") == 0) {
            options->check = true;
            continue;
        }
        // "--name value" or "--name=value".
        char name[32];
        const char* value = nullptr;
        const char* equals = std::strchr(argument, '=');
        const std::size_t length =
            equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument);
        // The length leaves room for the terminator in the name buffer. The message quotes the
        // whole argument, as the name is not filled yet.
        if (std::strncmp(argument, "--", 2) != 0 || length >= sizeof name) {
            return fail(argument, "is not an option");
        }
        std::memcpy(name, argument, length);
        name[length] = '\0';
        // Checked before a value is taken, so an unknown option is reported as such even when it
        // comes last. It also leaves --output as the only name for the end of the chain below,
        // which therefore compares just the value.
        const bool known = std::strcmp(name, "--directory") == 0 || std::strcmp(name, "--since") == 0 ||
                           std::strcmp(name, "--until") == 0 || std::strcmp(name, "--board") == 0 ||
                           std::strcmp(name, "--interval") == 0 || std::strcmp(name, "--picture") == 0 ||
                           std::strcmp(name, "--output") == 0;
        if (!known) {
            return fail(name, "is not an option");
        }
        if (equals != nullptr) {
            value = equals + 1;
        } else if (at + 1 < argc) {
            // The next argument is taken whatever it begins with, as "--since -2h" needs.
            value = argv[++at];
        } else {
            return fail(name, "needs a value");
        }
        if (std::strcmp(name, "--directory") == 0) {
            if (options->directory_count == directories_at_most) {
                return fail(name, "is given too many times");
            }
            options->directories[options->directory_count++] = value;
        } else if (std::strcmp(name, "--since") == 0) {
            if (!parse_time(value, now_usec, &options->since_usec)) {
                return fail(name, "takes now, -N with s, m, h or d, or YYYY-MM-DD[ HH:MM[:SS]] (UTC)");
            }
        } else if (std::strcmp(name, "--until") == 0) {
            if (!parse_time(value, now_usec, &options->until_usec)) {
                return fail(name, "takes now, -N with s, m, h or d, or YYYY-MM-DD[ HH:MM[:SS]] (UTC)");
            }
        } else if (std::strcmp(name, "--board") == 0) {
            if (options->board_count == boards_named_at_most) {
                return fail(name, "is given too many times");
            }
            options->boards[options->board_count++] = value;
        } else if (std::strcmp(name, "--interval") == 0) {
            if (!number_of_seconds(value, &options->interval_usec)) {
                return fail(name, "takes a whole number of seconds, at least 1");
            }
        } else if (std::strcmp(name, "--picture") == 0) {
            options->picture = value;
        } else if (std::strcmp(value, "table") == 0) {
            options->output = output_format::table;
        } else if (std::strcmp(value, "json") == 0) {
            options->output = output_format::json;
        } else if (std::strcmp(value, "openmetrics") == 0) {
            options->output = output_format::openmetrics;
        } else {
            return fail(name, "takes table, json or openmetrics");
        }
    }
    // Equal times pass.
    if (options->since_usec > options->until_usec) {
        return fail("--since", "is after --until");
    }
    // Naming --output table beside --check is allowed, as only the resulting format is compared.
    if (options->check && options->output != output_format::table) {
        return fail("--check", "writes its status line before the table: it takes no other --output");
    }
    return true;
}

}  // namespace fleet
