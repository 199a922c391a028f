// The alive line: one line of board telemetry, written as a header (host label,
// local time, header label) and a sweep of the board's sensors:
//
//   alive(node1): 2024-03-05 07:08:09  Temperaturas:45.0,...,46.0,VIN:1.234W CPU:0.567W GPU:0.000W \r\n
//
// A reading whose file cannot be read is written as "nan" in its field's format.
#pragma once

#include "sensor_text.h"

#include <cstddef>
#include <cstdio>
#include <ctime>

namespace board {

inline constexpr std::size_t thermal_zone_count = 6;
inline constexpr std::size_t power_channel_count = 3;

// The line's fixed parts, written here and read back by alive_line_reader.h.
inline constexpr const char* alive_opening = "alive(";
inline constexpr const char* alive_host_end = "): ";
// Between the time stamp and the header label.
inline constexpr const char* alive_label_gap = "  ";
inline constexpr const char* supervisor_header_label = "Temperaturas:";
inline constexpr const char* monitor_header_label = "Temp:";
// After each temperature; between a rail's label and its watts; the watts'
// unit; after each rail.
inline constexpr char temperature_end = ',';
inline constexpr char rail_label_end = ':';
inline constexpr char rail_unit = 'W';
inline constexpr char rail_end = ' ';
inline constexpr const char* alive_line_end = "\r\n";

// The current wall-clock time as broken-down local time, copied out of the
// C library's shared record.
std::tm local_timestamp();

// The year (tm_year + 1900) and month (tm_mon + 1) of a time stamp, widened:
// the sums overflow int for the largest values a tm can hold.
long long calendar_year(const std::tm& stamp);
long long calendar_month(const std::tm& stamp);

// "alive(<host>): Y-MM-DD hh:mm:ss  <header label>", with no line end.
void write_alive_header(std::FILE* out, const char* host_label, const std::tm& stamp, const char* header_label);

// Reads the six thermal zones and the three power channels from sysfs, writing
// each field as soon as its reading is taken, then ends the line with CR LF.
void write_sensor_sweep(std::FILE* out);

// The fields the sweep is made of.
void write_temperature_field(std::FILE* out, sensor_reading millidegrees);
void write_rail_field(std::FILE* out, const rail_name_field& rail_name, sensor_reading milliwatts);
void write_line_end(std::FILE* out);

// The part of a rail name shown in the line: from its eighth byte on.
const char* rail_label(const rail_name_field& rail_name);

}  // namespace board
