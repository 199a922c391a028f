// An administrator's number of seconds (VELNOR_TIMEOUT, VELNOR_INTERVAL), as
// the unit hands it over: an empty word where it is not set.
#pragma once

#include <cstdint>

namespace service {

struct seconds_setting {
    enum class form : std::uint8_t { unset, whole, not_whole };
    form given;
    // A whole number's digits without leading zeros ("0" for zeros only), cut
    // with "..." past the field, for the lines that name it.
    char digits[48];
    std::uint8_t digit_count;  // of the number without leading zeros, up to 255
    // What velnor_ini reads from the text, with its own conversion: the
    // number where it fits an int, the int's limit where it does not.
    int value;
};

seconds_setting read_seconds_setting(const char* text);

}  // namespace service
