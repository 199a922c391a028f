// boardsim: runs a command on a simulated board. The command and everything it
// starts live in private namespaces, where /dev/watchdog0 is a file served by
// this process and /sys holds a fixture's sensor files; the host sees nothing
// of it. This process plays the watchdog driver until the command ends (and for
// --linger seconds more), and resets the board when the watchdog expires.

#include "moving_sensors.h"
#include "private_board.h"
#include "sim_options.h"
#include "trace.h"
#include "watchdog_node.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace boardsim;

const auto start_time = std::chrono::steady_clock::now();

double seconds_since_start()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "boardsim: %s\n", message.c_str());
    std::fflush(stderr);
    _exit(setup_status);
}

// ---- inside the PID namespace -------------------------------------------------

pid_t command_pid = -1;

void forward_signal(int signal_number)
{
    if (command_pid > 0) {
        kill(command_pid, signal_number);
    }
}

constexpr int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// Refuses to go on unless /dev/watchdog0 is the simulated node (or absent when
// it should be): the command must never reach a real watchdog.
void check_node(node_presence presence)
{
    struct statfs filesystem {};
    const bool there = statfs("/dev/watchdog0", &filesystem) == 0;
    if (presence == node_presence::missing ? there : (!there || filesystem.f_type != FUSE_SUPER_MAGIC)) {
        fail("/dev/watchdog0 is not the simulated node; refusing to run");
    }
}

// Another process that holds the node, as a service manager's watchdog would,
// and feeds it every second.
void start_holder()
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        fail("cannot start the node's holder");
    }
    if (fork() == 0) {
        const int descriptor = open("/dev/watchdog0", O_RDWR | O_CLOEXEC);
        const char answer = descriptor >= 0 ? 1 : 0;
        if (write(ready[1], &answer, 1) != 1) {
            _exit(1);
        }
        if (descriptor < 0) {
            _exit(1);
        }
        for (;;) {
            int ignored = 0;
            ioctl(descriptor, WDIOC_KEEPALIVE, &ignored);
            sleep(1);
        }
    }
    char answer = 0;
    if (read(ready[0], &answer, 1) != 1 || answer != 1) {
        fail("the node's holder could not open it");
    }
    close(ready[0]);
    close(ready[1]);
}

[[noreturn]] void run_init(const sim_options& options)
{
    // Should the driver side die, the board and all on it go with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The namespace's own /proc, so that the command sees its own processes.
    mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    check_node(options.node);
    if (options.probe) {
        _exit(0);
    }
    if (options.node == node_presence::held) {
        start_holder();
    }
    // Held by this process, the board's PID 1, for the command's whole run.
    if (options.node == node_presence::held_by_init && open("/dev/watchdog0", O_RDWR) < 0) {
        fail("the board's PID 1 could not open the node");
    }
    for (const int signal_number : forwarded_signals) {
        struct sigaction action {};
        action.sa_handler = forward_signal;
        sigaction(signal_number, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    command_pid = fork();
    if (command_pid == 0) {
        for (const int signal_number : forwarded_signals) {
            signal(signal_number, SIG_DFL);
        }
        std::vector<char*> argv;
        for (const std::string& word : options.command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "boardsim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    // Reap everything; end with the command, which ends what it left behind.
    for (;;) {
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended < 0 && errno != EINTR) {
            _exit(setup_status);
        }
        if (ended == command_pid) {
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
}

// ---- the driver side ----------------------------------------------------------

[[noreturn]] void reset_board(watchdog_node& node, trace_log& trace, pid_t init, int init_handle, bool init_alive)
{
    trace.event(seconds_since_start(), "expire timeout=" + std::to_string(node.state.timeout));
    if (init_alive) {
        kill(init, SIGKILL);
        // A process that holds the node flushes it as it dies, and waits for
        // the answer: init, which waits for every process of its namespace,
        // ends only once this side has served them.
        for (;;) {
            pollfd watched[3] = {{init_handle, POLLIN, 0},
                                 {session_descriptor(node, watchdog_session), POLLIN, 0},
                                 {session_descriptor(node, legacy_session), POLLIN, 0}};
            if (poll(watched, 3, -1) < 0 && errno != EINTR) {
                break;
            }
            if ((watched[0].revents & POLLIN) != 0) {
                break;
            }
            for (const int session : {watchdog_session, legacy_session}) {
                if ((watched[1 + session].revents & POLLIN) != 0) {
                    serve_one_request(node, session);
                }
            }
        }
        waitpid(init, nullptr, 0);
    }
    trace.event(seconds_since_start(), "reset");
    std::fprintf(stderr, "boardsim: the watchdog expired (timeout %d s): board reset\n", node.state.timeout);
    std::fflush(stderr);
    _exit(reset_status);
}

constexpr double release_wait_seconds = 2;

int milliseconds_until(double seconds)
{
    const double left = std::ceil((seconds - seconds_since_start()) * 1000);
    return left <= 0 ? 0 : static_cast<int>(std::min(left, 3600000.0));
}

}  // namespace

int main(int argc, char* argv[])
{
    sim_options options;
    std::string error;
    if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "boardsim: %s\n%s", error.c_str(), usage_text);
        return setup_status;
    }
    if (options.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    trace_log trace;
    if (!options.trace_path.empty() && !trace.open(options.trace_path)) {
        fail("cannot write the trace " + options.trace_path + ": " + std::strerror(errno));
    }
    if (!options.fixture_dir.empty()) {
        std::error_code failure;
        options.fixture_dir = std::filesystem::canonical(options.fixture_dir, failure).string();
        if (failure) {
            fail("no fixture directory " + options.fixture_dir);
        }
    }

    const bool with_node = options.node != node_presence::missing;
    if (!enter_private_namespaces(error) || !make_private_root(error) || !make_private_dev(with_node, error) ||
        !make_private_sys(options, error)) {
        fail(error);
    }
    // The board's own /run, empty at its start, as at a boot: what the
    // command keeps there for the rest of the boot stays on the board.
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        fail(std::string("cannot mount a private /run: ") + std::strerror(errno));
    }
    watchdog_node node;
    node.config = options.watchdog;
    node.state = initial_state(options.watchdog);
    node.trace = &trace;
    node.clock = seconds_since_start;
    if (with_node && !mount_watchdog_node(node, watchdog_session, "/dev/watchdog0", error)) {
        fail(error);
    }
    // The legacy node is the same watchdog through a file of its own, as the
    // kernel's is a device of its own.
    if (with_node && options.legacy_node) {
        const int file = open("/dev/watchdog", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (file < 0 || close(file) != 0 || !mount_watchdog_node(node, legacy_session, "/dev/watchdog", error)) {
            fail(error.empty() ? std::string("cannot make /dev/watchdog: ") + std::strerror(errno) : error);
        }
    }
    // Live sensors show the fixture directory itself, which is not ours to add to.
    watchdog_class sysfs;
    sysfs.attributes = options.watchdog_sysfs;
    if (with_node && !options.live_sensors) {
        if (!make_watchdog_class("/sys", node.config, node.state, sysfs, error)) {
            fail(error);
        }
        if (sysfs.attributes) {
            node.sysfs = &sysfs;
        }
    }
    std::vector<moving_sensor> sensors;
    if (options.moving_sensors) {
        sensors = find_moving_sensors("/sys");
        move_sensors(sensors, 0);
    }
    trace.event(seconds_since_start(),
                "start timeout=" + std::to_string(node.state.timeout) + " options=" + hex_text(node.config.options));

    // Signals for the command go through init, which passes them on.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal_number : forwarded_signals) {
        sigaddset(&handled, signal_number);
    }
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC);

    const pid_t init = fork();
    if (init < 0) {
        fail(std::string("cannot start the command: ") + std::strerror(errno));
    }
    if (init == 0) {
        run_init(options);
    }
    const int init_handle = static_cast<int>(syscall(SYS_pidfd_open, init, 0));

    bool init_alive = true;
    int command_status = 0;
    double linger_until = 0;
    double next_move = 1;
    for (;;) {
        const double now = seconds_since_start();
        if (watchdog_expired(node.state, now)) {
            reset_board(node, trace, init, init_handle, init_alive);
        }
        // Once init is gone, every process of the board has ended, but the kernel
        // sends the release of a file they held asynchronously, and may defer
        // the last put to a worker: the board waits a moment for it.
        const double end_at = node.state.open ? linger_until + release_wait_seconds : linger_until;
        if (!init_alive && now >= end_at) {
            trace.event(now, "end status=" + std::to_string(command_status));
            _exit(command_status);
        }
        int wait_ms = -1;
        auto sooner = [&wait_ms](int candidate) { wait_ms = wait_ms < 0 ? candidate : std::min(wait_ms, candidate); };
        if (const double expiry = watchdog_expiry(node.state); expiry > 0) {
            sooner(milliseconds_until(expiry));
        }
        if (!init_alive) {
            sooner(milliseconds_until(end_at));
        }
        if (!sensors.empty()) {
            sooner(milliseconds_until(next_move));
        }
        pollfd watched[4] = {{session_descriptor(node, watchdog_session), POLLIN, 0},
                             {init_alive ? init_handle : -1, POLLIN, 0},
                             {signals, POLLIN, 0},
                             {session_descriptor(node, legacy_session), POLLIN, 0}};
        if (poll(watched, 4, wait_ms) < 0 && errno != EINTR) {
            fail(std::string("poll: ") + std::strerror(errno));
        }
        if ((watched[0].revents & POLLIN) != 0) {
            serve_one_request(node, watchdog_session);
        }
        if ((watched[3].revents & POLLIN) != 0) {
            serve_one_request(node, legacy_session);
        }
        if ((watched[1].revents & POLLIN) != 0) {
            int status = 0;
            waitpid(init, &status, 0);
            command_status = WIFEXITED(status) ? WEXITSTATUS(status) : setup_status;
            init_alive = false;
            linger_until = seconds_since_start() + options.linger_seconds;
            trace.event(seconds_since_start(), "command-exit status=" + std::to_string(command_status));
        }
        if ((watched[2].revents & POLLIN) != 0) {
            signalfd_siginfo received{};
            if (read(signals, &received, sizeof received) == sizeof received && init_alive) {
                kill(init, static_cast<int>(received.ssi_signo));
            }
        }
        if (!sensors.empty() && seconds_since_start() >= next_move) {
            move_sensors(sensors, seconds_since_start());
            next_move = std::floor(seconds_since_start()) + 1;
        }
    }
}
