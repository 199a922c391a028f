/*
 * Runs programs as child processes with chosen arguments, environment and directory, and captures
 * what they write. One path runs a child to its end or kills it at a time limit; the other keeps
 * it running and hands out its output in pieces until it is stopped. Both fork, put the streams in
 * place and finish the child side in exec_program, and both reap the child through
 * fill_result_status. In the streaming class, pending_ carries bytes read beyond one terminator
 * over to the next read, and standard error is collected only when the child is stopped.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

using clock_type = std::chrono::steady_clock;

// Changes are applied in the order inherited, unset, set, so a name in both lists ends up set. The
// map keeps one entry per name.
std::vector<std::string> merged_environment(const child_environment& changes)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // The first equals sign splits the entry: "A=b=c" gives name A and value "b=c".
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const std::string& name : changes.unset) {
        variables.erase(name);
    }
    for (const auto& [name, value] : changes.set) {
        variables[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The result points into the given strings, so they must stay alive and unchanged until execve.
// The closing null pointer is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the child, after the streams are in place.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& arguments,
                               const child_environment& environment)
{
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    child_environment changes = environment;
    struct stat output {};
    // Descriptor 1 is already the stream the parent reads, so its device and inode, joined as
    // "device:inode", describe the child's real output. This is why it is done after the dup2
    // calls.
    if (environment.journal_stream_is_output && fstat(STDOUT_FILENO, &output) == 0) {
        changes.set["JOURNAL_STREAM"] = std::to_string(output.st_dev) + ":" + std::to_string(output.st_ino);
    }
    std::vector<std::string> env_texts = merged_environment(changes);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);
    // The directory changes before execve, so a relative program path is resolved from the new
    // one. Status 126 means that this step failed, 127 that the program could not be started.
    // _exit avoids running the parent's exit handlers and flushing its copied buffers.
    if (!environment.directory.empty() && chdir(environment.directory.c_str()) != 0) {
        _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

int remaining_ms(clock_type::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    // Clamped at zero because poll takes a negative timeout as waiting without limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Appends what `fd` has; false at end of file.
bool drain(int fd, std::string& into)
{
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
        into.append(buffer, static_cast<std::size_t>(count));
        return true;
    }
    // An interrupted read counts as more to come. Other errors end the stream like end of file,
    // such as the EIO that Linux gives on a terminal whose other side is closed.
    return count < 0 && errno == EINTR;
}

void fill_result_status(pid_t pid, child_result& result)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    // A child ended by a signal has no exit status and gets -1.
    result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
}

}  // namespace

child_result run_to_exit(const std::string& program, const std::vector<std::string>& arguments,
                         const child_environment& environment, std::chrono::milliseconds limit)
{
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the spare pipe ends out of the started program; the copies made by dup2
    // do not carry the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        std::abort();
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_input = open("/dev/null", O_RDONLY);
        dup2(null_input, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        exec_program(program, arguments, environment);
    }
    // The parent must give up its write ends, or the pipes would never reach end of file and the
    // loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    child_result result;
    const auto deadline = clock_type::now() + limit;
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* targets[2] = {&result.standard_output, &result.standard_error};
    int open_streams = 2;
    bool killed = false;
    while (open_streams > 0) {
        // After the kill the loop goes on with short waits, so output still in the pipes is
        // collected.
        const int ready = poll(streams, 2, killed ? 100 : remaining_ms(deadline));
        if (ready == 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hangup can arrive with data still unread, so a stream is closed only once drain
            // reports its end. Setting the descriptor to -1 makes poll skip that entry.
            if (streams[i].fd >= 0 && (streams[i].revents & (POLLIN | POLLHUP)) != 0 &&
                !drain(streams[i].fd, *targets[i])) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    fill_result_status(pid, result);
    return result;
}

streaming_child::streaming_child(const std::string& program, const std::vector<std::string>& arguments,
                                 const child_environment& environment, output_stream output)
{
    int child_side = -1;
    if (output == output_stream::terminal) {
        termios raw{};
        // Raw mode switches off output processing, so line ends arrive as the program wrote them.
        cfmakeraw(&raw);
        if (openpty(&output_, &child_side, nullptr, &raw, nullptr) != 0) {
            std::abort();
        }
        fcntl(output_, F_SETFD, FD_CLOEXEC);
    } else {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            std::abort();
        }
        output_ = ends[0];
        child_side = ends[1];
    }
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        std::abort();
    }
    pid_ = fork();
    if (pid_ == 0) {
        // A session of its own detaches the child from the terminal the tests run in.
        setsid();
        const int null_input = open("/dev/null", O_RDONLY);
        dup2(null_input, STDIN_FILENO);
        dup2(child_side, STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        exec_program(program, arguments, environment);
    }
    close(child_side);
    close(err_pipe[1]);
    error_pipe_ = err_pipe[0];
}

streaming_child::~streaming_child()
{
    if (pid_ > 0) {
        stop();
    }
}

std::string streaming_child::read_for(std::chrono::milliseconds window)
{
    const auto deadline = clock_type::now() + window;
    // Bytes left over by read_through come first. Reading then lasts for the whole window unless
    // the stream ends earlier.
    std::string bytes = std::move(pending_);
    pending_.clear();
    for (;;) {
        pollfd stream{output_, POLLIN, 0};
        if (poll(&stream, 1, remaining_ms(deadline)) <= 0 || !drain(output_, bytes)) {
            return bytes;
        }
    }
}

std::optional<std::string> streaming_child::read_through(const std::string& terminator, std::chrono::milliseconds limit)
{
    const auto deadline = clock_type::now() + limit;
    for (;;) {
        // With "\r\n" as terminator, "a\r\nb" returns "a\r\n" and keeps "b". On a timeout the
        // partial text stays in pending_ for the next call.
        const std::size_t at = pending_.find(terminator);
        if (at != std::string::npos) {
            std::string line = pending_.substr(0, at + terminator.size());
            pending_.erase(0, at + terminator.size());
            return line;
        }
        pollfd stream{output_, POLLIN, 0};
        if (poll(&stream, 1, remaining_ms(deadline)) <= 0 || !drain(output_, pending_)) {
            return std::nullopt;
        }
    }
}

std::string streaming_child::stop()
{
    kill(pid_, SIGKILL);
    child_result ignored;
    fill_result_status(pid_, ignored);
    // Tells the destructor that the child is already reaped.
    pid_ = -1;
    std::string errors;
    // The child is dead by now, so this reads what it left in the pipe up to end of file.
    while (drain(error_pipe_, errors)) {
    }
    close(error_pipe_);
    close(output_);
    return errors;
}
