// Reading one sensor file: opened, read as far as its conversion needs, closed.
#pragma once

#include "sensor_text.h"

namespace board {

// The first integer of the file, as "%d" reads it; none when the file cannot be
// opened or read, holds no number, or holds one outside the signed 32-bit range.
sensor_reading read_integer_file(const char* path);

// The first word of the file, as "%s" reads it, cut to the field; an empty text
// when the file cannot be opened or read or holds only white space.
void read_word_file(const char* path, rail_name_field* field);

}  // namespace board
