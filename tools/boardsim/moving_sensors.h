// Sensor values that move the way a board's do: temperatures drift slowly with
// the load, rail power swings faster and jitters. Each file's starting value
// is the centre it moves around.
#pragma once

#include <string>
#include <vector>

namespace boardsim {

struct moving_sensor {
    std::string path;
    long long centre;
    bool temperature;  // a thermal zone; otherwise a rail's power
    double phase;
};

// Every file below `root` whose text is a number: thermal zones and power rails.
std::vector<moving_sensor> find_moving_sensors(const std::string& root);

// Rewrites each file, whole and at once, with its value at `seconds`.
void move_sensors(const std::vector<moving_sensor>& sensors, double seconds);

// The value a sensor shows at `seconds`.
long long sensor_value_at(const moving_sensor& sensor, double seconds);

}  // namespace boardsim
