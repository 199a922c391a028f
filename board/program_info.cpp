/*
 * Compares the first argument with the two option names and prints the matching text; the result
 * tells the caller whether to exit or go on.
 */
#include "program_info.h"

#include <cstring>

namespace board {

bool answer_info_request(int argc, const char* const* argv, const program_info& info, std::FILE* out)
{
    if (argc < 2 || argv[1] == nullptr) {
        return false;
    }
    // NOLINTBEGIN(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    if (std::strcmp(argv[1], "--version") == 0) {
        std::fprintf(out, "%s %s\n", info.name, VELNOR_VERSION);
    } else if (std::strcmp(argv[1], "--help") == 0) {
        // The space depends on the usage, so an empty one leaves no trailing blank.
        std::fprintf(out, "usage: %s%s%s\n%s%s\n", info.name, *info.usage != '\0' ? " " : "", info.usage, info.summary,
                     info.warning);
    } else {
        return false;
    }
    // NOLINTEND(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fflush(out);
    return true;
}

}  // namespace board
