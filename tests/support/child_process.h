// Running the built programs as child processes and collecting what they write.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct child_environment {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    std::string directory;  // the working directory; empty: this process's
};

struct child_result {
    bool exited = false;  // false: killed at the time limit or by a signal
    int exit_status = -1;
    std::string standard_output;
    std::string standard_error;
};

// Runs `program` with `arguments`, standard input from /dev/null and both output
// streams on pipes, and waits for it to end, killing it after `limit`.
child_result run_to_exit(const std::string& program, const std::vector<std::string>& arguments,
                         const child_environment& environment, std::chrono::milliseconds limit);

// A child whose standard output is a pseudo-terminal in raw mode, so that the
// program sees a terminal (line-buffered output) and its bytes arrive unaltered.
class terminal_child {
  public:
    terminal_child(const std::string& program, const std::vector<std::string>& arguments,
                   const child_environment& environment);
    ~terminal_child();
    terminal_child(const terminal_child&) = delete;
    terminal_child& operator=(const terminal_child&) = delete;

    // Everything written to the terminal within `window`.
    std::string read_for(std::chrono::milliseconds window);
    // Bytes up to and including the next `terminator`, or none if it does not come within `limit`.
    std::optional<std::string> read_through(const std::string& terminator, std::chrono::milliseconds limit);
    // Ends the child and returns what it wrote to standard error.
    std::string stop();

  private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    int error_pipe_ = -1;
    std::string pending_;
};
