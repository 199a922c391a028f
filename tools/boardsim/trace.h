// The trace: one line per watchdog request and lifecycle event, each starting
// with the seconds since the simulator started, written at once.
//
//   0.004512 pid=812 open result=0
//   0.004630 pid=812 ioctl WDIOC_SETTIMEOUT code=0xc0045706 in=30 out=30 result=0
//   2.006001 expire timeout=30
#pragma once

#include <cstdio>
#include <string>

namespace boardsim {

class trace_log {
  public:
    trace_log() = default;
    ~trace_log();
    trace_log(const trace_log&) = delete;
    trace_log& operator=(const trace_log&) = delete;

    bool open(const std::string& path);
    void event(double seconds, const std::string& text);

  private:
    std::FILE* file_ = nullptr;
};

// "0" or "-EINVAL"-style names for request results.
std::string result_text(int result);

// "0x8180"-style hexadecimal, as the trace writes codes and option words.
std::string hex_text(unsigned value);

}  // namespace boardsim
