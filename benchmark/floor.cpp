// The floor of one supervision cycle: only what the kernel must do for it. One
// keep-alive request, one open, read and close of each of the twelve sensor
// files, and one write of a heartbeat-log line; no formatting, no clock, no
// sleep. Runs until the driver refuses a keep-alive, like the supervisor.

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace {

constexpr std::array<const char*, 12> sensor_paths{
    "/sys/devices/virtual/thermal/thermal_zone0/temp",
    "/sys/devices/virtual/thermal/thermal_zone1/temp",
    "/sys/devices/virtual/thermal/thermal_zone2/temp",
    "/sys/devices/virtual/thermal/thermal_zone3/temp",
    "/sys/devices/virtual/thermal/thermal_zone4/temp",
    "/sys/devices/virtual/thermal/thermal_zone5/temp",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/rail_name_0",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/in_power0_input",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/rail_name_1",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/in_power1_input",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/rail_name_2",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/in_power2_input",
};

constexpr char log_line[] = "alivei(node1): 2024-03-05 07:08:09 \n";

}  // namespace

int main(int argc, char* argv[])
{
    const char* log_path = argc > 1 ? argv[1] : "floor.log";
    // Only ever the simulated board's node: opening a real watchdog would arm it.
    struct statfs node {};
    if (statfs("/dev/watchdog0", &node) != 0 || node.f_type != FUSE_SUPER_MAGIC) {
        std::fputs("floor: /dev/watchdog0 is not the simulated board's; run me under boardsim\n", stderr);
        return 1;
    }
    // NOLINTBEGIN(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    const int watchdog = open("/dev/watchdog0", O_RDWR);
    const int log = open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (watchdog < 0 || log < 0) {
        std::fputs("floor: cannot open the watchdog or the log\n", stderr);
        return 1;
    }
    watchdog_info scratch{};
    std::array<char, 128> chunk{};
    while (ioctl(watchdog, WDIOC_KEEPALIVE, &scratch) >= 0) {
        for (const char* path : sensor_paths) {
            const int file = open(path, O_RDONLY);
            if (read(file, chunk.data(), chunk.size()) < 0) {
                chunk[0] = 0;
            }
            close(file);
        }
        if (write(log, log_line, sizeof log_line - 1) < 0) {
            break;
        }
    }
    // NOLINTEND(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    return 0;
}
