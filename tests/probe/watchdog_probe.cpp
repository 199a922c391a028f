// watchdog_probe DEVICE CLASS_DIR: drives a watchdog through every request of
// the kernel's watchdog interface (Documentation/watchdog/watchdog-api.rst and
// the watchdog core's sysfs attributes) and prints what each one answered, one
// line per step. Lines that begin with "* " name the driver (its identity,
// options word, default timeout and range); every other line is the same for
// any driver the watchdog core serves, so transcripts of different boards can
// be compared.
//
// It ends with the watchdog running at a 3 s timeout, fed last by a write, and
// released without the magic character: the board resets 3 s after the line
// "fed-no-more". Never run it on a machine that must keep running.

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

const char* device_path = nullptr;
const char* class_directory = nullptr;

// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg,hicpp-vararg): the transcript is printf's

void print_result(const char* step, int result)
{
    if (result < 0) {
        std::printf("%s: %s\n", step, strerrorname_np(errno));
    } else {
        std::printf("%s: ok\n", step);
    }
}

void print_int_result(const char* step, int result, int value, bool in_hexadecimal = false)
{
    if (result < 0) {
        std::printf("%s: %s\n", step, strerrorname_np(errno));
    } else if (in_hexadecimal) {
        std::printf("%s: 0x%x\n", step, static_cast<unsigned>(value));
    } else {
        std::printf("%s: %d\n", step, value);
    }
}

int open_device()
{
    return ::open(device_path, O_WRONLY | O_CLOEXEC);
}

// Releases are not always seen at once (a FUSE release is queued after close
// returns), so a check that follows one waits a little.
void close_device(int descriptor)
{
    ::close(descriptor);
    const timespec pause{0, 200'000'000};
    ::nanosleep(&pause, nullptr);
}

// The attribute's first line, or false with errno set.
bool read_attribute(const char* name, char* text, std::size_t size)
{
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", class_directory, name);
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t length = file < 0 ? -1 : ::read(file, text, size - 1);
    const int error = errno;
    if (file >= 0) {
        ::close(file);
    }
    errno = error;
    if (length < 0) {
        return false;
    }
    text[length] = '\0';
    text[std::strcspn(text, "\n")] = '\0';
    return true;
}

void show_attribute(const char* name, bool driver_specific = false)
{
    char text[128] = "";
    const bool read = read_attribute(name, text, sizeof text);
    std::printf("%ssysfs %s: %s\n", driver_specific ? "* " : "", name, read ? text : strerrorname_np(errno));
}

long read_number_attribute(const char* name)
{
    char text[32] = "";
    return read_attribute(name, text, sizeof text) ? std::strtol(text, nullptr, 10) : -1;
}

void status(int descriptor)
{
    int word = 0;
    const int result = ::ioctl(descriptor, WDIOC_GETSTATUS, &word);
    print_int_result("GETSTATUS", result, word, true);
}

// The step is named by its value unless a label is given.
void set_timeout(int descriptor, int seconds, const char* label = nullptr)
{
    char step[64];
    if (label != nullptr) {
        std::snprintf(step, sizeof step, "SETTIMEOUT %s", label);
    } else {
        std::snprintf(step, sizeof step, "SETTIMEOUT %d", seconds);
    }
    int value = seconds;
    const int result = ::ioctl(descriptor, WDIOC_SETTIMEOUT, &value);
    print_int_result(step, result, value);
}

void set_pretimeout(int descriptor, int seconds)
{
    char step[64];
    std::snprintf(step, sizeof step, "SETPRETIMEOUT %d", seconds);
    int value = seconds;
    print_result(step, ::ioctl(descriptor, WDIOC_SETPRETIMEOUT, &value));
}

void set_options(int descriptor, const char* step, int flags)
{
    print_result(step, ::ioctl(descriptor, WDIOC_SETOPTIONS, &flags));
}

void get_int(int descriptor, const char* step, unsigned long request, bool driver_specific = false)
{
    int value = 0;
    const int result = ::ioctl(descriptor, request, &value);
    if (driver_specific) {
        std::printf("* ");
    }
    print_int_result(step, result, value);
}

void write_bytes(int descriptor, const char* bytes)
{
    char step[64];
    std::snprintf(step, sizeof step, "write \"%s\"", bytes);
    const ssize_t written = ::write(descriptor, bytes, std::strlen(bytes));
    print_int_result(step, written < 0 ? -1 : 0, static_cast<int>(written));
}

void probe_requests(int descriptor)
{
    watchdog_info info{};
    if (::ioctl(descriptor, WDIOC_GETSUPPORT, &info) < 0) {
        std::printf("GETSUPPORT: %s\n", strerrorname_np(errno));
    } else {
        char identity[sizeof info.identity + 1] = "";
        std::memcpy(identity, info.identity, sizeof info.identity);
        std::printf("* GETSUPPORT identity: %s\n", identity);
        std::printf("* GETSUPPORT options: 0x%x\n", info.options);
        std::printf("GETSUPPORT firmware_version: %u\n", info.firmware_version);
    }
    // Opening started it; reading the status clears the keep-alive bit.
    status(descriptor);
    status(descriptor);
    get_int(descriptor, "GETBOOTSTATUS", WDIOC_GETBOOTSTATUS);
    get_int(descriptor, "GETTIMEOUT", WDIOC_GETTIMEOUT, true);
    show_attribute("min_timeout", true);
    show_attribute("max_timeout", true);

    set_timeout(descriptor, 0);
    set_timeout(descriptor, -1);
    set_timeout(descriptor, static_cast<int>(read_number_attribute("max_timeout")) + 1, "max_timeout+1");
    set_timeout(descriptor, 5);
    get_int(descriptor, "GETTIMEOUT", WDIOC_GETTIMEOUT);
    get_int(descriptor, "GETTIMELEFT", WDIOC_GETTIMELEFT);

    get_int(descriptor, "GETPRETIMEOUT", WDIOC_GETPRETIMEOUT);
    set_pretimeout(descriptor, 5);
    set_pretimeout(descriptor, 2);
    get_int(descriptor, "GETPRETIMEOUT", WDIOC_GETPRETIMEOUT);
    show_attribute("pretimeout");
    set_pretimeout(descriptor, 0);

    get_int(descriptor, "GETTEMP", WDIOC_GETTEMP);
    get_int(descriptor, "unknown request _IOR('W', 99, int)", _IOR(WATCHDOG_IOCTL_BASE, 99, int));

    // The new timeout pinged; so does each keep-alive and each write but an empty one.
    status(descriptor);
    status(descriptor);
    print_result("KEEPALIVE", ::ioctl(descriptor, WDIOC_KEEPALIVE, nullptr));
    status(descriptor);
    write_bytes(descriptor, "x");
    status(descriptor);
    write_bytes(descriptor, "V");
    status(descriptor);
    write_bytes(descriptor, "");
    status(descriptor);
    write_bytes(descriptor, "x");
    status(descriptor);

    for (const char* name : {"state", "timeout", "status", "bootstatus", "nowayout", "pretimeout_governor",
                             "pretimeout_available_governors", "identity"}) {
        show_attribute(name, std::strcmp(name, "identity") == 0);
    }

    set_options(descriptor, "SETOPTIONS DISABLECARD", WDIOS_DISABLECARD);
    show_attribute("state");
    print_result("KEEPALIVE while stopped", ::ioctl(descriptor, WDIOC_KEEPALIVE, nullptr));
    status(descriptor);
    set_options(descriptor, "SETOPTIONS ENABLECARD", WDIOS_ENABLECARD);
    show_attribute("state");
    status(descriptor);
    set_options(descriptor, "SETOPTIONS none", 0);
    show_attribute("state");
}

// NOLINTEND(cppcoreguidelines-pro-type-vararg,hicpp-vararg)

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: watchdog_probe DEVICE CLASS_DIR\n", stderr);
        return 2;
    }
    device_path = argv[1];
    class_directory = argv[2];
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    show_attribute("state");
    int descriptor = open_device();
    print_result("open", descriptor);
    if (descriptor < 0) {
        return 1;
    }
    const int second = open_device();
    print_result("second open", second);
    if (second >= 0) {
        ::close(second);
    }
    show_attribute("state");
    probe_requests(descriptor);

    // The magic character in the last write before the release stops it.
    write_bytes(descriptor, "V");
    close_device(descriptor);
    show_attribute("state");

    // Sent to a stopped watchdog, the magic character stays with the device:
    // the next release stops the watchdog although that client never sent it.
    descriptor = open_device();
    print_result("open again", descriptor);
    set_options(descriptor, "SETOPTIONS DISABLECARD", WDIOS_DISABLECARD);
    write_bytes(descriptor, "V");
    close_device(descriptor);
    show_attribute("state");
    descriptor = open_device();
    print_result("open again", descriptor);
    status(descriptor);
    close_device(descriptor);
    show_attribute("state");

    // Without it the watchdog runs on after the release.
    descriptor = open_device();
    print_result("open again", descriptor);
    write_bytes(descriptor, "x");
    close_device(descriptor);
    show_attribute("state");

    // The reset: one timeout after the last ping, a write.
    descriptor = open_device();
    print_result("open again", descriptor);
    set_timeout(descriptor, 3);
    const timespec second_and_a_half{1, 500'000'000};
    ::nanosleep(&second_and_a_half, nullptr);
    write_bytes(descriptor, "x");
    ::close(descriptor);
    std::puts("fed-no-more");
    return 0;
}
