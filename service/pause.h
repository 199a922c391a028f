// A short wait between two looks at something that comes a moment later.
#pragma once

#include <ctime>

namespace service {

inline void pause_for(long milliseconds)
{
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

}  // namespace service
