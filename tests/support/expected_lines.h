// The lines that the programs say, from the table that every layer of the
// tests reads (tests/expected_lines.txt): `expected_line("refused", reason,
// after)` is the line named "refused" with its places filled in order.
#pragma once

#include <string>
#include <vector>

// The line NAME with its places ("%s") filled by `values`; where the table
// has no such line, or another count of places, a text that names the fault,
// which no program says.
std::string expected_line_of(const std::string& name, const std::vector<std::string>& values);

inline std::string expected_value(const std::string& value)
{
    return value;
}

inline std::string expected_value(const char* value)
{
    return value;
}

inline std::string expected_value(int value)
{
    return std::to_string(value);
}

inline std::string expected_value(long long value)
{
    return std::to_string(value);
}

template <typename... Values> std::string expected_line(const std::string& name, const Values&... values)
{
    return expected_line_of(name, {expected_value(values)...});
}
