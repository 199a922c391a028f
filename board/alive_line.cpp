#include "alive_line.h"

#include "sensor_files.h"

#include <array>
#include <cstring>
#include <limits>

namespace board {
namespace {

// Rail names carry a seven-byte prefix ("PWRMON_") that the line leaves out.
constexpr std::size_t rail_prefix_length = 7;

// The sensor files, fixed by the kernel drivers of the board.
constexpr std::array<const char*, thermal_zone_count> thermal_zone_paths{
    "/sys/devices/virtual/thermal/thermal_zone0/temp", "/sys/devices/virtual/thermal/thermal_zone1/temp",
    "/sys/devices/virtual/thermal/thermal_zone2/temp", "/sys/devices/virtual/thermal/thermal_zone3/temp",
    "/sys/devices/virtual/thermal/thermal_zone4/temp", "/sys/devices/virtual/thermal/thermal_zone5/temp"};
constexpr std::array<const char*, power_channel_count> rail_name_paths{
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/rail_name_0",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/rail_name_1",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/rail_name_2"};
constexpr std::array<const char*, power_channel_count> power_paths{
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/in_power0_input",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/in_power1_input",
    "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/in_power2_input"};

// An unreadable reading is printed as a NaN: "nan" in its field's format,
// never a stale value.
constexpr double unreadable_number = std::numeric_limits<double>::quiet_NaN();

double degrees(sensor_reading millidegrees)
{
    return millidegrees.valid ? static_cast<double>(millidegrees.value) / 1000.0 : unreadable_number;
}

// The milliwatts go through single precision first, as the power monitor's
// value always has.
double watts(sensor_reading milliwatts)
{
    return milliwatts.valid ? static_cast<double>(static_cast<float>(milliwatts.value)) / 1000.0 : unreadable_number;
}

}  // namespace

long long calendar_year(const std::tm& stamp)
{
    return static_cast<long long>(stamp.tm_year) + 1900;
}

long long calendar_month(const std::tm& stamp)
{
    return static_cast<long long>(stamp.tm_mon) + 1;
}

std::tm local_timestamp()
{
    const std::time_t now = std::time(nullptr);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded; the record is copied at once
    const std::tm* shared = std::localtime(&now);
    if (shared == nullptr) {
        return std::tm{};
    }
    return *shared;
}

// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg,hicpp-vararg): the line is printf's formatted output

void write_alive_header(std::FILE* out, const char* host_label, const std::tm& stamp, const char* header_label)
{
    std::fprintf(out, "%s%s%s%lld-%02lld-%02d %02d:%02d:%02d%s%s", alive_opening, host_label, alive_host_end,
                 calendar_year(stamp), calendar_month(stamp), stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec,
                 alive_label_gap, header_label);
}

void write_temperature_field(std::FILE* out, sensor_reading millidegrees)
{
    std::fprintf(out, "%.1f%c", degrees(millidegrees), temperature_end);
}

void write_rail_field(std::FILE* out, const rail_name_field& rail_name, sensor_reading milliwatts)
{
    std::fprintf(out, "%s%c%.3f%c%c", rail_label(rail_name), rail_label_end, watts(milliwatts), rail_unit, rail_end);
}

// NOLINTEND(cppcoreguidelines-pro-type-vararg,hicpp-vararg)

void write_line_end(std::FILE* out)
{
    std::fputs(alive_line_end, out);
}

const char* rail_label(const rail_name_field& rail_name)
{
    const std::size_t length = std::strlen(rail_name.text);
    return length > rail_prefix_length ? rail_name.text + rail_prefix_length : "";
}

void write_sensor_sweep(std::FILE* out)
{
    for (const char* path : thermal_zone_paths) {
        write_temperature_field(out, read_integer_file(path));
    }
    for (std::size_t channel = 0; channel < power_channel_count; ++channel) {
        rail_name_field rail_name{};
        read_word_file(rail_name_paths[channel], &rail_name);
        const sensor_reading milliwatts = read_integer_file(power_paths[channel]);
        write_rail_field(out, rail_name, milliwatts);
    }
    write_line_end(out);
}

}  // namespace board
