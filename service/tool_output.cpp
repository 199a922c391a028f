/*
 * Starts a tool with its standard output on a pipe, hands what it prints to the caller's callback
 * as it arrives, and reaps it once the pipe has ended. The callback runs in this process, and
 * `context` carries its state from line to line.
 */
#include "tool_output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace service {

bool read_tool_output(const char* const* argv, void (*each_line)(const char* line, void* context), void* context)
{
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawnp(3) takes the arguments as the exec family does, without writing them.
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr,
                                       const_cast<char* const*>(argv),  // NOLINT(cppcoreguidelines-pro-type-const-cast)
                                       environ);
    // This process's own write end is closed before the reading: while it stayed open, fgets would
    // never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        return false;
    }
    std::FILE* lines = ::fdopen(output[0], "r");
    if (lines == nullptr) {
        ::close(output[0]);
    } else {
        // A line over 2047 characters reaches the callback in pieces.
        char line[2048];
        while (std::fgets(line, sizeof line, lines) != nullptr) {
            each_line(line, context);
        }
        std::fclose(lines);
    }
    int status = 0;
    // A signal can interrupt the wait, and giving up then would leave a zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace service
