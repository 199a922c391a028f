#include "fleet_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace fleet {
namespace {

constexpr std::uint64_t usec_per_second = 1000000;

bool relative_time(const char* text, std::uint64_t now_usec, std::uint64_t* usec)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long count = std::strtoull(text + 1, &end, 10);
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
    if (count > now_usec / usec_per_second / unit) {
        return false;
    }
    *usec = now_usec - count * unit * usec_per_second;
    return true;
}

bool calendar_time(const char* text, std::uint64_t* usec)
{
    std::tm stamp{};
    const char* end = strptime(text, "%Y-%m-%d", &stamp);
    if (end != nullptr && *end == ' ') {
        const char* clock = strptime(end + 1, "%H:%M", &stamp);
        if (clock != nullptr && *clock == ':') {
            clock = strptime(clock + 1, "%S", &stamp);
        }
        end = clock;
    }
    if (end == nullptr || *end != '\0') {
        return false;
    }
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
    if (errno != 0 || end == text || *end != '\0' || seconds == 0 || seconds > UINT64_MAX / usec_per_second) {
        return false;
    }
    *usec = seconds * usec_per_second;
    return true;
}

}  // namespace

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

bool parse_options(int argc, char** argv, std::uint64_t now_usec, fleet_options* options, const char** why)
{
    for (int at = 1; at < argc; ++at) {
        const char* option = argv[at];
        if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
            options->help = true;
            continue;
        }
        if (at + 1 >= argc) {
            *why = "an option without its value, or one not known";
            return false;
        }
        const char* value = argv[++at];
        if (std::strcmp(option, "--directory") == 0) {
            options->directory = value;
        } else if (std::strcmp(option, "--since") == 0) {
            if (!parse_time(value, now_usec, &options->since_usec)) {
                *why = "--since takes now, -N with s, m, h or d, or YYYY-MM-DD[ HH:MM[:SS]] (UTC)";
                return false;
            }
        } else if (std::strcmp(option, "--until") == 0) {
            if (!parse_time(value, now_usec, &options->until_usec)) {
                *why = "--until takes now, -N with s, m, h or d, or YYYY-MM-DD[ HH:MM[:SS]] (UTC)";
                return false;
            }
        } else if (std::strcmp(option, "--board") == 0) {
            if (options->board_count == boards_named_at_most) {
                *why = "too many --board options";
                return false;
            }
            options->boards[options->board_count++] = value;
        } else if (std::strcmp(option, "--interval") == 0) {
            if (!number_of_seconds(value, &options->interval_usec)) {
                *why = "--interval takes a whole number of seconds, at least 1";
                return false;
            }
        } else if (std::strcmp(option, "--picture") == 0) {
            options->picture = value;
        } else {
            *why = "an option not known";
            return false;
        }
    }
    if (options->since_usec > options->until_usec) {
        *why = "--since is after --until";
        return false;
    }
    return true;
}

}  // namespace fleet
