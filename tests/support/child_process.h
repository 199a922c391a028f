// Running the built programs as child processes and collecting what they write.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct child_environment {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    std::string directory;  // the working directory; empty: this process's
    // JOURNAL_STREAM set to standard output's "DEVICE:INODE", as systemd sets
    // it for a service whose output is the journal.
    bool journal_stream_is_output = false;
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

// Where a streaming child's standard output goes: a pseudo-terminal in raw
// mode, so that the program sees a terminal (line-buffered output) and its
// bytes arrive unaltered, or a stream socket, as the journal's is.
enum class output_stream : std::uint8_t { terminal, stream_socket };

// A child whose standard output is read as it comes.
class streaming_child {
  public:
    streaming_child(const std::string& program, const std::vector<std::string>& arguments,
                    const child_environment& environment, output_stream output = output_stream::terminal);
    ~streaming_child();
    streaming_child(const streaming_child&) = delete;
    streaming_child& operator=(const streaming_child&) = delete;

    pid_t pid() const { return pid_; }

    // Everything written to standard output within `window`.
    std::string read_for(std::chrono::milliseconds window);
    // Bytes up to and including the next `terminator`, or none if it does not come within `limit`.
    std::optional<std::string> read_through(const std::string& terminator, std::chrono::milliseconds limit);
    // Ends the child and returns what it wrote to standard error.
    std::string stop();

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    int error_pipe_ = -1;
    std::string pending_;
};
