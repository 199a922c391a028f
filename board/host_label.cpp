/*
 * Takes the label from the environment and asks the kernel only when HOSTNAME is unset; a HOSTNAME
 * set to nothing gives an empty label.
 */
#include "host_label.h"

#include <cstdlib>
#include <cstring>

namespace board {

const char* host_label(host_name_field* field)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded programs
    if (const char* from_environment = std::getenv("HOSTNAME")) {
        return from_environment;
    }
    // Leaves an empty label if uname fails.
    field->text[0] = '\0';
    utsname system{};
    if (::uname(&system) == 0) {
        std::memcpy(field->text, system.nodename, sizeof field->text);
        field->text[sizeof field->text - 1] = '\0';
    }
    return field->text;
}

}  // namespace board
