// A line of the unit's steps as they say it: after the supervisor's name.
#pragma once

#include "lines.h"
#include "message.h"

#include <string>
#include <vector>

inline std::string said(const service::message& line)
{
    return std::string(service::line_prefix) + line.text;
}

inline std::vector<std::string> said(const service::message_list& list)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < list.count; ++i) {
        lines.push_back(said(list.lines[i]));
    }
    return lines;
}
