#include "runtime_marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace service {
namespace {

int create(const char* path, int flags)
{
    ::mkdir(runtime_directory, 0755);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open(2)
    return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0644);
}

}  // namespace

bool armed_this_boot()
{
    return ::access(armed_mark, F_OK) == 0;
}

void mark_armed()
{
    const int file = create(armed_mark, 0);
    if (file >= 0) {
        ::close(file);
    }
}

void forget_armed()
{
    ::unlink(armed_mark);
}

bool take_last_reset_mark()
{
    const int file = create(last_reset_mark, O_EXCL);
    if (file >= 0) {
        ::close(file);
        return true;
    }
    return errno != EEXIST;
}

}  // namespace service
