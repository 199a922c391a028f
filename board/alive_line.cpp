#include "alive_line.h"

#include "sensor_files.h"

#include <cstring>
#include <limits>

namespace board {
namespace {

// Rail names carry a seven-byte prefix ("PWRMON_") that the line leaves out.
constexpr std::size_t rail_prefix_length = 7;

// Holds the longest sensor path (64 characters) with its terminator.
struct path_field {
    char text[96];
};

// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
const char* thermal_zone_path(path_field& field, int zone)
{
    std::snprintf(field.text, sizeof field.text, "/sys/devices/virtual/thermal/thermal_zone%d/temp", zone);
    return field.text;
}

const char* rail_name_path(path_field& field, int channel)
{
    std::snprintf(field.text, sizeof field.text, "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/rail_name_%d",
                  channel);
    return field.text;
}

const char* power_path(path_field& field, int channel)
{
    std::snprintf(field.text, sizeof field.text, "/sys/bus/i2c/drivers/ina3221x/6-0040/iio:device0/in_power%d_input",
                  channel);
    return field.text;
}
// NOLINTEND(cppcoreguidelines-pro-type-vararg,hicpp-vararg)

// An unreadable value goes through the field's own format, which prints "nan".
double as_double_or_nan(sensor_reading reading, double value)
{
    return reading.valid ? value : std::numeric_limits<double>::quiet_NaN();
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

void write_alive_header(std::FILE* out, const char* host_label, const std::tm& stamp, const char* header_label)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fprintf(out, "alive(%s): %d-%02d-%02d %02d:%02d:%02d  %s", host_label, stamp.tm_year + 1900, stamp.tm_mon + 1,
                 stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec, header_label);
}

void write_temperature_field(std::FILE* out, sensor_reading millidegrees)
{
    // The division is in double precision, which holds every 32-bit reading exactly.
    const double degrees = as_double_or_nan(millidegrees, static_cast<double>(millidegrees.value) / 1000.0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fprintf(out, "%.1f,", degrees);
}

void write_rail_field(std::FILE* out, const rail_name_field& rail_name, sensor_reading milliwatts)
{
    // The reading passes through single precision before the division, so a
    // reading above 2^24 in magnitude shows its nearest float.
    const double watts =
        as_double_or_nan(milliwatts, static_cast<double>(static_cast<float>(milliwatts.value)) / 1000.0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::fprintf(out, "%s:%.3fW ", rail_label(rail_name), watts);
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
    path_field path{};
    for (int zone = 0; zone < thermal_zone_count; ++zone) {
        write_temperature_field(out, read_integer_file(thermal_zone_path(path, zone)));
    }
    for (int channel = 0; channel < power_channel_count; ++channel) {
        rail_name_field rail_name{};
        read_word_file(rail_name_path(path, channel), &rail_name);
        const sensor_reading milliwatts = read_integer_file(power_path(path, channel));
        write_rail_field(out, rail_name, milliwatts);
    }
    write_line_end(out);
}

}  // namespace board
