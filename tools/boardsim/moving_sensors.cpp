#include "moving_sensors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace boardsim {

std::vector<moving_sensor> find_moving_sensors(const std::string& root)
{
    std::vector<moving_sensor> sensors;
    std::error_code failure;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, failure)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string path = entry.path().string();
        const bool temperature = path.find("/thermal_zone") != std::string::npos;
        if (!temperature && path.find("/in_power") == std::string::npos) {
            continue;
        }
        std::ifstream in(path);
        long long value = 0;
        if (in >> value) {
            sensors.push_back({path, value, temperature, static_cast<double>(sensors.size()) * 1.7});
        }
    }
    return sensors;
}

long long sensor_value_at(const moving_sensor& sensor, double seconds)
{
    constexpr double two_pi = 2 * std::numbers::pi;
    if (sensor.temperature) {
        // A few degrees over a minute or so, with a little sensor noise.
        const double drift = 2500 * std::sin(two_pi * seconds / 75 + sensor.phase);
        const double noise = 150 * std::sin(two_pi * seconds / 3.1 + 2 * sensor.phase);
        return sensor.centre + std::llround(drift + noise);
    }
    // Load comes and goes within seconds; power never goes below zero.
    const double load = 0.3 * std::sin(two_pi * seconds / 9 + sensor.phase) +
                        0.08 * std::sin(two_pi * seconds / 1.3 + 3 * sensor.phase);
    return std::max(0LL, std::llround(static_cast<double>(sensor.centre) * (1 + load)));
}

void move_sensors(const std::vector<moving_sensor>& sensors, double seconds)
{
    for (const moving_sensor& sensor : sensors) {
        // A reader sees the old file or the new one, never half of either.
        const std::string fresh = sensor.path + ".new";
        {
            std::ofstream out(fresh, std::ios::trunc);
            out << sensor_value_at(sensor, seconds) << '\n';
        }
        std::rename(fresh.c_str(), sensor.path.c_str());
    }
}

}  // namespace boardsim
