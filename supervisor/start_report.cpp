#include "start_report.h"

#include "supervisor_settings.h"
#include "watchdog_contract.h"

#include <algorithm>
#include <array>

namespace supervisor {
namespace {

constexpr std::string_view timeout_report = "Initial Watchdog timeout value: ";
constexpr std::string_view cannot_set_prefix = "Watchdog timeout cannot be set";
constexpr std::string_view kicked_every = "kicked every ";

// The value of the decimal text at the start of `text`, as the supervisor
// reads its arguments; the view is copied so that it ends where it should.
int value_at(std::string_view text)
{
    std::array<char, 24> digits{};
    const std::size_t length = text.size() < digits.size() - 1 ? text.size() : digits.size() - 1;
    text.copy(digits.data(), length);
    return argument_value(digits.data());
}

}  // namespace

void write_timeout_report(std::FILE* out, int timeout)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fprintf(out, "Initial Watchdog timeout value: %d\r\n", timeout);
}

void write_fitted_interval(std::FILE* out, int held_timeout, int interval)
{
    if (held_timeout > 0) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(out, "Watchdog timeout cannot be set: kept at the driver's %d s, kicked every %d s\r\n",
                     held_timeout, interval);
    } else {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::fprintf(out, "Watchdog timeout cannot be set and the driver tells none: kicked every %d s\r\n", interval);
    }
}

bool reported_timeout(std::string_view line, int* timeout)
{
    if (line.substr(0, timeout_report.size()) != timeout_report) {
        return false;
    }
    *timeout = value_at(line.substr(timeout_report.size()));
    return true;
}

bool fitted_interval(std::string_view line, int* interval)
{
    if (line.substr(0, cannot_set_prefix.size()) != cannot_set_prefix) {
        return false;
    }
    const std::size_t at = line.find(kicked_every);
    if (at == std::string_view::npos) {
        return false;
    }
    *interval = value_at(line.substr(at + kicked_every.size()));
    return true;
}

bool command_line_interval(std::string_view command_line, int* interval)
{
    // The words, as many as the supervisor reads (its name and two
    // arguments), each ended in a copy of the line, which keeps far more
    // than a supervisor's three words need.
    std::array<char, 512> text{};
    const std::size_t length = std::min(command_line.size(), text.size() - 1);
    command_line.copy(text.data(), length);
    std::array<const char*, 3> words{};
    int count = 0;
    const char* word = nullptr;
    for (std::size_t at = 0; at <= length && count < static_cast<int>(words.size()); ++at) {
        if (at == length || text[at] == ' ') {
            text[at] = '\0';
            if (word != nullptr) {
                words[static_cast<std::size_t>(count++)] = word;
                word = nullptr;
            }
        } else if (word == nullptr) {
            word = &text[at];
        }
    }
    if (count == 0) {
        return false;
    }
    std::string_view name = words[0];
    if (!name.empty() && name.front() == '@') {
        name.remove_prefix(1);
    }
    const std::size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    if (name != board::supervisor_name) {
        return false;
    }
    *interval = settings_from_arguments(count, words.data()).kick_interval;
    return true;
}

}  // namespace supervisor
