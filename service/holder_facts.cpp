#include "holder_facts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace service {
namespace {

// The legacy interface, /dev/watchdog: misc device 130.
constexpr unsigned misc_major = 10;
constexpr unsigned legacy_watchdog_minor = 130;

bool is_number(const char* name)
{
    return *name != '\0' && std::strspn(name, "0123456789") == std::strlen(name);
}

// What a descriptor's link in /proc/PID/fd refers to: its type, device
// number, file system and inode, from what the kernel has cached of the file,
// without asking its file system. A descriptor on a network or FUSE mount
// whose server has stopped answering would otherwise hold the start until
// its timeout (AT_STATX_DONT_SYNC; the watchdog's node is a device node,
// whose attributes are its own).
bool opened_file(int descriptors, const char* name, struct stat& opened)
{
    struct statx found {};
    if (::statx(descriptors, name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &found) != 0) {
        return false;
    }
    opened.st_mode = found.stx_mode;
    opened.st_rdev = makedev(found.stx_rdev_major, found.stx_rdev_minor);
    opened.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
    opened.st_ino = found.stx_ino;
    return true;
}

// Whether process `pid` holds the watchdog; its descriptor's path in `holder`.
bool holds_watchdog(const watchdog_nodes& nodes, const char* pid, device_holder& holder)
{
    char directory[NAME_MAX + 16];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(directory, sizeof directory, "/proc/%s/fd", pid);
    DIR* descriptors = ::opendir(directory);
    if (descriptors == nullptr) {
        return false;
    }
    bool held = false;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
    while (const dirent* entry = ::readdir(descriptors)) {
        if (!is_number(entry->d_name)) {
            continue;
        }
        struct stat opened {};
        if (!opened_file(::dirfd(descriptors), entry->d_name, opened) || !is_same_watchdog(nodes, opened)) {
            continue;
        }
        const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, holder.node, sizeof holder.node - 1);
        holder.node[length > 0 ? length : 0] = '\0';
        held = true;
        break;
    }
    ::closedir(descriptors);
    return held;
}

void read_name(pid_t pid, device_holder& holder)
{
    char path[64];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open(2)
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    holder.name[0] = '\0';
    if (file < 0) {
        return;
    }
    const ssize_t length = ::read(file, holder.name, sizeof holder.name - 1);
    ::close(file);
    holder.name[length > 0 ? length : 0] = '\0';
    holder.name[std::strcspn(holder.name, "\n")] = '\0';
}

// Whether `opened` is the node: the same device where it is one, the same
// file where it is not (a file served in its place).
bool is_node(const node_identity& node, const struct stat& opened)
{
    if (!node.known) {
        return false;
    }
    if (S_ISCHR(opened.st_mode)) {
        return node.character_device && opened.st_rdev == node.device_number;
    }
    return !node.character_device && opened.st_dev == node.file_system && opened.st_ino == node.inode;
}

}  // namespace

node_identity identify_node(const char* path)
{
    struct stat node {};
    if (::stat(path, &node) != 0) {
        return {};
    }
    return {true, S_ISCHR(node.st_mode), node.st_rdev, node.st_dev, node.st_ino};
}

watchdog_nodes identify_watchdog_nodes(const char* watchdog0, const char* legacy)
{
    return {identify_node(watchdog0), identify_node(legacy)};
}

bool is_same_watchdog(const watchdog_nodes& nodes, const struct stat& opened)
{
    if (!nodes.watchdog0.known) {
        return false;
    }
    if (S_ISCHR(opened.st_mode) && opened.st_rdev == makedev(misc_major, legacy_watchdog_minor)) {
        return true;
    }
    return is_node(nodes.watchdog0, opened) || is_node(nodes.legacy, opened);
}

device_holder find_device_holder(const watchdog_nodes& nodes)
{
    device_holder holder{};
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return holder;
    }
    char self[32];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(self, sizeof self, "%d", static_cast<int>(::getpid()));
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
    while (const dirent* entry = ::readdir(processes)) {
        if (!is_number(entry->d_name) || std::strcmp(entry->d_name, self) == 0) {
            continue;
        }
        if (holds_watchdog(nodes, entry->d_name, holder)) {
            holder.found = true;
            holder.pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            read_name(holder.pid, holder);
            break;
        }
    }
    ::closedir(processes);
    return holder;
}

}  // namespace service
