#define FUSE_USE_VERSION 35
#include "watchdog_node.h"

#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace boardsim {
namespace {

watchdog_node& node_of(fuse_req_t request)
{
    return *static_cast<watchdog_node*>(fuse_req_userdata(request));
}

// A request that a process made (open, read, write, ioctl, and the flush of
// each close, which the kernel sends from the closing process): traced with
// that process's id.
void record(fuse_req_t request, const std::string& text)
{
    watchdog_node& node = node_of(request);
    const pid_t pid = fuse_req_ctx(request)->pid;
    node.trace->event(node.clock(), pid > 0 ? "pid=" + std::to_string(pid) + " " + text : text);
}

// The end of an open file: the kernel sends it once the last reference is gone,
// from whichever task dropped it. Older kernels give it no pid, newer ones the
// closer's (or a worker's, for a deferred put), so no pid is traced for it.
void record_release(watchdog_node& node, const std::string& text)
{
    node.trace->event(node.clock(), text);
}

void reply_status(fuse_req_t request, int result)
{
    fuse_reply_err(request, result < 0 ? -result : 0);
}

// The class directory shows the state before the request is answered, as the
// kernel's attributes do.
void publish_state(watchdog_node& node)
{
    if (node.sysfs != nullptr) {
        publish_watchdog_state(*node.sysfs, node.state);
    }
}

void node_getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info* /*file*/)
{
    if (inode != FUSE_ROOT_ID) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    struct stat attributes {};
    attributes.st_ino = FUSE_ROOT_ID;
    attributes.st_mode = S_IFREG | (node_of(request).config.access_denied ? 0000 : 0600);
    attributes.st_nlink = 1;
    attributes.st_uid = getuid();
    attributes.st_gid = getgid();
    fuse_reply_attr(request, &attributes, 0);
}

void node_open(fuse_req_t request, fuse_ino_t /*inode*/, fuse_file_info* file)
{
    watchdog_node& node = node_of(request);
    const int result = watchdog_open_request(node.state, node.config, node.clock());
    record(request, "open result=" + result_text(result) + " timeout=" + std::to_string(node.state.timeout));
    publish_state(node);
    if (result < 0) {
        reply_status(request, result);
        return;
    }
    // Like a character device: no page cache, no seeking.
    file->direct_io = 1;
    file->nonseekable = 1;
    fuse_reply_open(request, file);
}

void node_read(fuse_req_t request, fuse_ino_t /*inode*/, size_t /*size*/, off_t /*offset*/, fuse_file_info* /*file*/)
{
    record(request, "read result=-EINVAL");
    fuse_reply_err(request, EINVAL);
}

void node_write(fuse_req_t request, fuse_ino_t /*inode*/, const char* bytes, size_t count, off_t /*offset*/,
                fuse_file_info* /*file*/)
{
    watchdog_node& node = node_of(request);
    const int result = watchdog_write_request(node.state, node.clock(), bytes, count);
    std::string shown;
    for (size_t i = 0; i < count && i < 64; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
        shown += pair;
    }
    record(request, "write bytes=" + std::to_string(count) + " data=" + shown + " result=" + result_text(result));
    publish_state(node);
    fuse_reply_write(request, static_cast<size_t>(result));
}

void node_flush(fuse_req_t request, fuse_ino_t /*inode*/, fuse_file_info* /*file*/)
{
    const int result = watchdog_flush_request(node_of(request).config);
    record(request, "flush result=" + result_text(result));
    reply_status(request, result);
}

void node_release(fuse_req_t request, fuse_ino_t /*inode*/, fuse_file_info* /*file*/)
{
    watchdog_node& node = node_of(request);
    const bool running = watchdog_release(node.state, node.config);
    record_release(node, std::string("release watchdog=") + (running ? "running" : "stopped"));
    publish_state(node);
    fuse_reply_err(request, 0);
}

// Replies to a request that answers with nothing but its result.
void reply_empty(fuse_req_t request, int result)
{
    if (result < 0) {
        reply_status(request, result);
    } else {
        fuse_reply_ioctl(request, 0, nullptr, 0);
    }
}

// Replies to a request that answers with one int.
void reply_int(fuse_req_t request, int result, int value, size_t output_size)
{
    if (result < 0) {
        reply_status(request, result);
    } else if (output_size < sizeof value) {
        reply_status(request, -EINVAL);
    } else {
        fuse_reply_ioctl(request, 0, &value, sizeof value);
    }
}

// WDIOC_SETOPTIONS is encoded as a read (_IOR) although its int goes in, so
// FUSE passes nothing in for it: the flags are read from the caller's memory
// at the argument's address. The caller is always a descendant of this
// process, which may therefore read it.
std::optional<int> read_caller_int(fuse_req_t request, void* address)
{
    const pid_t pid = fuse_req_ctx(request)->pid;
    int value = 0;
    iovec local{&value, sizeof value};
    iovec remote{address, sizeof value};
    if (pid <= 0 || process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof value)) {
        return std::nullopt;
    }
    return value;
}

std::string int_text(int result, const char* label, int value)
{
    return result == 0 ? std::string(" ") + label + "=" + std::to_string(value) : std::string();
}

void node_ioctl(fuse_req_t request, fuse_ino_t /*inode*/, unsigned int code, void* argument, fuse_file_info* /*file*/,
                unsigned /*flags*/, const void* input, size_t input_size, size_t output_size)
{
    watchdog_node& node = node_of(request);
    const std::string name = " code=" + hex_text(code);
    int result = 0;
    int value = 0;
    switch (code) {
    case WDIOC_GETSUPPORT: {
        watchdog_info info{};
        result = watchdog_support_request(node.state, node.config, &info);
        record(request, "ioctl WDIOC_GETSUPPORT" + name +
                            (result == 0 ? " out=options:" + hex_text(info.options) : std::string()) +
                            " result=" + result_text(result));
        if (result < 0 || output_size < sizeof info) {
            reply_status(request, result < 0 ? result : -EINVAL);
            return;
        }
        fuse_reply_ioctl(request, 0, &info, sizeof info);
        return;
    }
    case WDIOC_SETTIMEOUT: {
        if (input_size < sizeof value || output_size < sizeof value) {
            reply_status(request, -EINVAL);
            return;
        }
        std::memcpy(&value, input, sizeof value);
        const int requested = value;
        result = watchdog_timeout_request(node.state, node.config, node.clock(), &value);
        record(request, "ioctl WDIOC_SETTIMEOUT" + name + " in=" + std::to_string(requested) +
                            int_text(result, "out", value) + " result=" + result_text(result));
        break;
    }
    case WDIOC_KEEPALIVE:
        result = watchdog_keepalive_request(node.state, node.config, node.clock());
        record(request, "ioctl WDIOC_KEEPALIVE" + name + " result=" + result_text(result));
        publish_state(node);
        reply_empty(request, result);
        return;
    case WDIOC_GETSTATUS:
        value = static_cast<int>(watchdog_status_request(node.state));
        record(request,
               "ioctl WDIOC_GETSTATUS" + name + " out=" + hex_text(static_cast<unsigned>(value)) + " result=0");
        break;
    case WDIOC_GETBOOTSTATUS:
        value = static_cast<int>(boot_status);
        record(request, "ioctl WDIOC_GETBOOTSTATUS" + name + " out=" + std::to_string(value) + " result=0");
        break;
    case WDIOC_GETTIMEOUT:
        // A driver that does not tell its timeout leaves the core's at 0,
        // which the core answers with EOPNOTSUPP.
        if (!node.config.timeout_told) {
            result = -EOPNOTSUPP;
            record(request, "ioctl WDIOC_GETTIMEOUT" + name + " result=" + result_text(result));
            break;
        }
        value = node.state.timeout;
        record(request, "ioctl WDIOC_GETTIMEOUT" + name + " out=" + std::to_string(value) + " result=0");
        break;
    case WDIOC_GETTIMELEFT:
        result = watchdog_timeleft_request();
        record(request, "ioctl WDIOC_GETTIMELEFT" + name + " result=" + result_text(result));
        break;
    case WDIOC_GETPRETIMEOUT:
        value = node.state.pretimeout;
        record(request, "ioctl WDIOC_GETPRETIMEOUT" + name + " out=" + std::to_string(value) + " result=0");
        break;
    case WDIOC_SETPRETIMEOUT: {
        if (input_size < sizeof value) {
            reply_status(request, -EINVAL);
            return;
        }
        std::memcpy(&value, input, sizeof value);
        result = watchdog_pretimeout_request(node.state, value);
        record(request,
               "ioctl WDIOC_SETPRETIMEOUT" + name + " in=" + std::to_string(value) + " result=" + result_text(result));
        // The core answers a set pretimeout with nothing written back.
        publish_state(node);
        reply_empty(request, result);
        return;
    }
    case WDIOC_SETOPTIONS: {
        const std::optional<int> flags = read_caller_int(request, argument);
        if (!flags) {
            record(request, "ioctl WDIOC_SETOPTIONS" + name + " result=-EFAULT");
            reply_status(request, -EFAULT);
            return;
        }
        value = *flags;
        result = watchdog_options_request(node.state, node.config, node.clock(), value);
        record(request, "ioctl WDIOC_SETOPTIONS" + name + " in=" + hex_text(static_cast<unsigned>(value)) +
                            " result=" + result_text(result));
        publish_state(node);
        reply_empty(request, result);
        return;
    }
    default:
        // WDIOC_GETTEMP among them: the core has no answer of its own for it.
        record(request, "ioctl" + name + " result=-ENOTTY");
        fuse_reply_err(request, ENOTTY);
        return;
    }
    publish_state(node);
    reply_int(request, result, value, output_size);
}

const fuse_lowlevel_ops node_operations = [] {
    fuse_lowlevel_ops operations{};
    operations.getattr = node_getattr;
    operations.open = node_open;
    operations.read = node_read;
    operations.write = node_write;
    operations.flush = node_flush;
    operations.release = node_release;
    operations.ioctl = node_ioctl;
    return operations;
}();

}  // namespace

bool mount_watchdog_node(watchdog_node& node, int session, const char* mountpoint, std::string& error)
{
    char program[] = "boardsim";
    char* arguments[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    fuse_session*& mounted = node.sessions[session];
    mounted = fuse_session_new(&args, &node_operations, sizeof node_operations, &node);
    if (mounted == nullptr) {
        error = "cannot start the watchdog node's FUSE session";
        return false;
    }
    if (fuse_session_mount(mounted, mountpoint) != 0) {
        error = std::string("cannot mount the watchdog node on ") + mountpoint;
        return false;
    }
    // A request can vanish between poll and read: the kernel drops a queued
    // request whose process was killed before it was read. A blocking read
    // would then wait for ever; a non-blocking one comes back empty.
    const int descriptor = fuse_session_fd(mounted);
    if (fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK) != 0) {
        error = "cannot make the watchdog node's channel non-blocking";
        return false;
    }
    return true;
}

bool serve_one_request(watchdog_node& node, int session)
{
    static fuse_buf buffer{};
    fuse_session* const mounted = node.sessions[session];
    const int received = fuse_session_receive_buf(mounted, &buffer);
    if (received == -EINTR || received == -EAGAIN) {
        return true;
    }
    if (received <= 0) {
        return false;
    }
    fuse_session_process_buf(mounted, &buffer);
    return fuse_session_exited(mounted) == 0;
}

int session_descriptor(const watchdog_node& node, int session)
{
    return node.sessions[session] != nullptr ? fuse_session_fd(node.sessions[session]) : -1;
}

}  // namespace boardsim
