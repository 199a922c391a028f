#include "watchdog_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace board {

// The request codes and the record size are part of the kernel's ABI on the
// board; a header that disagreed would send requests the driver rejects.
static_assert(sizeof(watchdog_info) == 40, "watchdog_info must be 40 bytes");
static_assert(static_cast<std::uint32_t>(WDIOC_GETSUPPORT) == 0x80285700U);
static_assert(static_cast<std::uint32_t>(WDIOC_SETTIMEOUT) == 0xC0045706U);
static_assert(static_cast<std::uint32_t>(WDIOC_KEEPALIVE) == 0x80045705U);
static_assert(static_cast<std::uint32_t>(WDIOC_GETTIMEOUT) == 0x80045707U);

int watchdog_open()
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open(2)
    return ::open(watchdog_device_path, O_RDWR);
}

int watchdog_get_support(int descriptor, watchdog_info* info)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): ioctl(2)
    return ::ioctl(descriptor, WDIOC_GETSUPPORT, info);
}

int watchdog_set_timeout(int descriptor, int* seconds)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): ioctl(2)
    return ::ioctl(descriptor, WDIOC_SETTIMEOUT, seconds);
}

int watchdog_keepalive(int descriptor, watchdog_info* info)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): ioctl(2)
    return ::ioctl(descriptor, WDIOC_KEEPALIVE, info);
}

int watchdog_close(int descriptor)
{
    return ::close(descriptor);
}

int watchdog_get_timeout(int descriptor, int* seconds)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): ioctl(2)
    return ::ioctl(descriptor, WDIOC_GETTIMEOUT, seconds);
}

long watchdog_write_magic_character(int descriptor)
{
    // A signal that comes before the byte is written would leave the release
    // without it, which does not stop the watchdog: the write is tried again.
    long written = 0;
    do {
        written = ::write(descriptor, "V", 1);
    } while (written < 0 && errno == EINTR);
    return written;
}

timeout_attempt try_watchdog_timeout(int descriptor, int seconds)
{
    int asked = seconds;
    if (watchdog_set_timeout(descriptor, &asked) == 0) {
        return {timeout_answer::taken, asked};
    }
    if (!watchdog_cannot_set_timeout(errno)) {
        return {timeout_answer::refused, seconds};
    }
    int held = 0;
    if (watchdog_get_timeout(descriptor, &held) != 0 || held < 0) {
        held = 0;
    }
    return {timeout_answer::cannot_set, held};
}

long watchdog_write_forgetting_byte(int descriptor)
{
    return ::write(descriptor, "", 1);
}

bool watchdog_cannot_set_timeout(int error)
{
    switch (error) {
    case EOPNOTSUPP:
    case ENOTTY:
    case ENOSYS:
    case EAFNOSUPPORT:
    case EPFNOSUPPORT:
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
        return true;
    default:
        return false;
    }
}

}  // namespace board
