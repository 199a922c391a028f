// The inputs that the alive line's tests write lines from: time stamps and
// rail names, as the clock and the power monitor's files would give them.
#pragma once

#include "sensor_text.h"

#include <cstring>
#include <ctime>

// A broken-down time as the C library gives it for that calendar date and clock time.
inline std::tm calendar_stamp(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Every field of the stamp set to one value, as no clock gives but a tm can hold.
inline std::tm same_fields(int value)
{
    std::tm t{};
    t.tm_year = value;
    t.tm_mon = value;
    t.tm_mday = value;
    t.tm_hour = value;
    t.tm_min = value;
    t.tm_sec = value;
    return t;
}

// A rail name as the power monitor's rail_name file holds it.
inline board::rail_name_field rail_named(const char* name)
{
    board::rail_name_field field{};
    std::strncpy(field.text, name, board::rail_name_capacity);
    return field;
}
