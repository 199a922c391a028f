#include "alive_line.h"

#include "field_format.h"
#include "sensor_files.h"

#include <array>
#include <cstring>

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

// An unreadable value reads as what "%.1f" and "%.3f" print for a NaN.
constexpr const char* unreadable_number = "nan";

const char* degrees_text(sensor_reading millidegrees, char* buffer)
{
    if (!millidegrees.valid) {
        return unreadable_number;
    }
    format_degrees(millidegrees.value, buffer);
    return buffer;
}

const char* watts_text(sensor_reading milliwatts, char* buffer)
{
    if (!milliwatts.valid) {
        return unreadable_number;
    }
    format_watts(milliwatts.value, buffer);
    return buffer;
}

}  // namespace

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

void write_labelled_time(std::FILE* out, const char* opening, const char* host_label, const std::tm& stamp)
{
    char time_stamp[time_stamp_capacity];
    format_time_stamp(stamp, time_stamp);
    std::fputs(opening, out);
    std::fputs(host_label, out);
    std::fputs("): ", out);
    std::fputs(time_stamp, out);
}

void write_alive_header(std::FILE* out, const char* host_label, const std::tm& stamp, const char* header_label)
{
    write_labelled_time(out, "alive(", host_label, stamp);
    std::fputs("  ", out);
    std::fputs(header_label, out);
}

void write_temperature_field(std::FILE* out, sensor_reading millidegrees)
{
    char buffer[field_number_capacity];
    std::fputs(degrees_text(millidegrees, buffer), out);
    std::fputc(',', out);
}

void write_rail_field(std::FILE* out, const rail_name_field& rail_name, sensor_reading milliwatts)
{
    char buffer[field_number_capacity];
    std::fputs(rail_label(rail_name), out);
    std::fputc(':', out);
    std::fputs(watts_text(milliwatts, buffer), out);
    std::fputs("W ", out);
}

void write_line_end(std::FILE* out)
{
    std::fputs("\r\n", out);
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
