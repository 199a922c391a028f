/*
 * Matches the device and inode in JOURNAL_STREAM against those of the open descriptor, and
 * switches the stream to line buffering only when both agree.
 */
#include "journal_output.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdint>
#include <cstdlib>

namespace board {

bool names_the_journal_stream(const char* journal_stream, int descriptor)
{
    if (journal_stream == nullptr) {
        return false;
    }
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    // Filled by %n, which sscanf leaves out of its count of 2. For "8:123x" it becomes 5, and the
    // x found there rejects the value.
    int length = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg,cert-err34-c): the whole text is checked
    if (std::sscanf(journal_stream, "%ju:%ju%n", &device, &inode, &length) != 2 || journal_stream[length] != '\0') {
        return false;
    }
    struct stat opened {};
    return ::fstat(descriptor, &opened) == 0 && opened.st_dev == device && opened.st_ino == inode;
}

void line_buffer_if_journal(std::FILE* out, int descriptor)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded, read once at start
    if (names_the_journal_stream(std::getenv("JOURNAL_STREAM"), descriptor)) {
        std::setvbuf(out, nullptr, _IOLBF, BUFSIZ);
    }
}

}  // namespace board
