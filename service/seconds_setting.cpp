#include "seconds_setting.h"

#include "supervisor_settings.h"

#include <cstring>

namespace service {

seconds_setting read_seconds_setting(const char* text)
{
    seconds_setting setting{};
    if (text == nullptr || *text == '\0') {
        return setting;
    }
    // Plain decimal digits only: velnor_ini reads "2min" as 2 and "500ms" as
    // 500, and " 5" or "+5" are not what a drop-in means by a number either.
    if (std::strspn(text, "0123456789") != std::strlen(text)) {
        setting.given = seconds_setting::form::not_whole;
        return setting;
    }
    setting.given = seconds_setting::form::whole;
    const char* significant = text + std::strspn(text, "0");
    if (*significant == '\0') {
        significant = text + std::strlen(text) - 1;
    }
    const std::size_t count = std::strlen(significant);
    setting.digit_count = static_cast<std::uint8_t>(count > 255 ? 255 : count);
    if (count < sizeof setting.digits) {
        std::memcpy(setting.digits, significant, count + 1);
    } else {
        const std::size_t kept = sizeof setting.digits - 4;
        std::memcpy(setting.digits, significant, kept);
        std::memcpy(setting.digits + kept, "...", 4);
    }
    setting.value = supervisor::argument_value(significant);
    return setting;
}

}  // namespace service
