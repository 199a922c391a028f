/*
 * Builds the private view of the machine with mount calls made in the calling process, so that
 * children it forks later inherit the result. The order matters: the namespaces come first, so
 * that no later mount reaches the host, then the new root, then /dev and /sys, which are mounted
 * over directories that root holds. Each step stops at its first failure, puts the reason in
 * `error` and leaves the mounts already made in place, so the caller must give up, as main does.
 */
#include "private_board.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace boardsim {
namespace {

// Reads errno, so it has to run straight after the call that failed, before a cleanup such as
// close() can overwrite it.
std::string reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The flush comes before the test because the kernel judges these /proc files when they are
// written; without it a refusal would surface only in the destructor, unseen. The short text also
// leaves the buffer as a single write, which the id maps require.
bool write_text(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The /proc link leads to the open file itself, so the bind works even when a mount has since
// hidden the file's path. It needs a /proc in place, which make_private_root() carries over.
bool bind_from_descriptor(int descriptor, const std::string& target)
{
    const std::string source = "/proc/self/fd/" + std::to_string(descriptor);
    return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

bool enter_private_namespaces(std::string& error)
{
    // Read before unshare(): in a fresh user namespace with no map yet, both calls would return
    // the overflow id instead.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const bool root = geteuid() == 0;
    // The PID namespace takes effect for later children only; this process stays outside it.
    // Without root, the user namespace is what grants the right to create the other two and to
    // mount.
    const int flags = CLONE_NEWNS | CLONE_NEWPID | (root ? 0 : CLONE_NEWUSER);
    if (::unshare(flags) != 0) {
        error = reason(root ? "cannot create a private mount namespace"
                            : "cannot create a user namespace (run as root, or allow unprivileged user namespaces)");
        return false;
    }
    if (!root) {
        // The same user inside as outside: the command keeps its identity.
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
            error = "cannot map the user into its namespace";
            return false;
        }
    }
    // A new mount namespace starts with the sharing of the old one, so mounts could still
    // propagate to the host. pivot_root() also refuses to work on shared mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = reason("cannot make the mounts private");
        return false;
    }
    return true;
}

bool make_private_root(std::string& error)
{
    char working[4096];
    if (::getcwd(working, sizeof working) == nullptr) {
        std::strcpy(working, "/");
    }
    // The host's /sys is covered later anyway, so its mount point serves to build on.
    const char* const staging = "/sys";
    if (::mount("tmpfs", staging, "tmpfs", 0, "mode=0755") != 0) {
        error = reason("cannot mount a private root");
        return false;
    }
    DIR* top = ::opendir("/");
    if (top == nullptr) {
        error = reason("cannot read /");
        return false;
    }
    bool ok = true;
    // The three system directories are left out here and get fresh mount points below. Entries
    // that vanish meanwhile are skipped, and so are sockets, pipes and device nodes, which match
    // no branch and leave `ok` true.
    while (const dirent* entry = ::readdir(top)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "dev" || name == "proc" || name == "sys") {
            continue;
        }
        const std::string host_path = "/" + name;
        const std::string private_path = std::string(staging) + "/" + name;
        struct stat status {};
        if (::lstat(host_path.c_str(), &status) != 0) {
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(host_path.c_str(), target, sizeof target - 1);
            if (length < 0) {
                continue;
            }
            target[length] = '\0';
            ok = ::symlink(target, private_path.c_str()) == 0;
        } else if (S_ISDIR(status.st_mode)) {
            // The recursive bind brings along file systems mounted below the directory. It is also
            // required in a user namespace, where the kernel refuses a plain bind that would
            // expose what a submount covers.
            ok = ::mkdir(private_path.c_str(), status.st_mode & 07777) == 0 &&
                 ::mount(host_path.c_str(), private_path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        } else if (S_ISREG(status.st_mode)) {
            // A file can only be bound over an existing file, hence the empty one. If open()
            // fails, close(-1) fails too, so one test covers both.
            ok = ::close(::open(private_path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0 &&
                 ::mount(host_path.c_str(), private_path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        }
        if (!ok) {
            error = reason("cannot bring " + host_path + " into the private root");
            break;
        }
    }
    ::closedir(top);
    if (!ok) {
        return false;
    }
    for (const char* name : {"/dev", "/sys", "/proc", "/.old-root"}) {
        if (::mkdir((std::string(staging) + name).c_str(), 0755) != 0) {
            error = reason(std::string("cannot make ") + name);
            return false;
        }
    }
    // The host's /proc until the command's PID namespace mounts its own over it.
    if (::mount("/proc", "/sys/proc", nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount("/dev", "/sys/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        error = reason("cannot bring /proc and /dev into the private root");
        return false;
    }
    // The old root has to land below the new one, and is detached lazily because it is still in
    // use. Only then is its directory empty and removable.
    if (::syscall(SYS_pivot_root, staging, "/sys/.old-root") != 0 || ::chdir("/") != 0 ||
        ::umount2("/.old-root", MNT_DETACH) != 0 || ::rmdir("/.old-root") != 0) {
        error = reason("cannot move into the private root");
        return false;
    }
    // The path was taken before the switch; this looks it up again in the new tree, so that
    // relative paths in the command still work.
    if (::chdir(working) != 0) {
        error = reason(std::string("cannot return to ") + working);
        return false;
    }
    return true;
}

bool make_private_dev(bool with_watchdog_node, std::string& error)
{
    struct host_node {
        const char* name;
        bool directory;
        int descriptor;
    };
    std::vector<host_node> nodes{{"null", false, -1},   {"zero", false, -1},    {"full", false, -1},
                                 {"random", false, -1}, {"urandom", false, -1}, {"tty", false, -1},
                                 {"fuse", false, -1},   {"pts", true, -1}};
    // Held by descriptor, since the tmpfs is about to hide their paths.
    for (host_node& node : nodes) {
        // A node the host lacks leaves -1 here and is skipped below rather than treated as an
        // error. O_PATH is enough for a bind and does not open the device itself.
        node.descriptor = ::open((std::string("/dev/") + node.name).c_str(), O_PATH | O_CLOEXEC);
    }
    bool ok = ::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") == 0;
    if (!ok) {
        error = reason("cannot mount a private /dev");
    }
    for (host_node& node : nodes) {
        if (node.descriptor < 0) {
            continue;
        }
        const std::string target = std::string("/dev/") + node.name;
        if (ok) {
            // Plain files and a directory serve as mount points, since a user namespace may not
            // create device nodes.
            const bool made = node.directory
                                  ? ::mkdir(target.c_str(), 0755) == 0
                                  : ::close(::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0;
            // The message is composed before the descriptor is closed. After a failure the loop
            // goes on only to close the remaining descriptors.
            if (!made || !bind_from_descriptor(node.descriptor, target)) {
                error = reason("cannot bind " + target);
                ok = false;
            }
        }
        ::close(node.descriptor);
    }
    if (!ok) {
        return false;
    }
    if (::mkdir("/dev/shm", 01777) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        error = reason("cannot mount /dev/shm");
        return false;
    }
    const char* const links[][2] = {{"pts/ptmx", "/dev/ptmx"},
                                    {"/proc/self/fd", "/dev/fd"},
                                    {"/proc/self/fd/0", "/dev/stdin"},
                                    {"/proc/self/fd/1", "/dev/stdout"},
                                    {"/proc/self/fd/2", "/dev/stderr"}};
    for (const auto& link : links) {
        if (::symlink(link[0], link[1]) != 0) {
            error = reason(std::string("cannot link ") + link[1]);
            return false;
        }
    }
    if (with_watchdog_node) {
        const int file = ::open("/dev/watchdog0", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (file < 0) {
            error = reason("cannot create /dev/watchdog0");
            return false;
        }
        ::close(file);
    }
    return true;
}

bool make_private_sys(const sim_options& options, std::string& error)
{
    if (options.live_sensors) {
        // A bind rather than a copy, so edits to the fixture show up while the command runs.
        if (::mount(options.fixture_dir.c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            error = reason("cannot show " + options.fixture_dir + " as /sys");
            return false;
        }
        return true;
    }
    if (::mount("tmpfs", "/sys", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0) {
        error = reason("cannot mount a private /sys");
        return false;
    }
    if (options.fixture_dir.empty()) {
        return true;
    }
    std::error_code failure;
    // Works on copies, so moving sensors and the watchdog class can write to /sys without touching
    // the fixture. Symbolic links are followed, so what they point to is copied.
    std::filesystem::copy(options.fixture_dir, "/sys", std::filesystem::copy_options::recursive, failure);
    if (failure) {
        error = "cannot copy the fixture " + options.fixture_dir + " into /sys: " + failure.message();
        return false;
    }
    return true;
}

}  // namespace boardsim
