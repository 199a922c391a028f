// The watchdog node: a one-file FUSE filesystem mounted over /dev/watchdog0.
// Its open, ioctl, write, flush and release requests drive the watchdog model,
// and each one is traced.
#pragma once

#include "trace.h"
#include "watchdog_model.h"
#include "watchdog_sysfs.h"

#include <string>

struct fuse_session;

namespace boardsim {

struct watchdog_node {
    watchdog_config config;
    watchdog_state state;
    trace_log* trace = nullptr;
    double (*clock)() = nullptr;  // seconds since the simulator started
    // The node's own, and the legacy node's (/dev/watchdog), where there is
    // one: a file of its own, as the kernel's is a device of its own (10:130),
    // that reaches the same watchdog.
    fuse_session* sessions[2] = {};
    watchdog_class* sysfs = nullptr;  // the class directory to keep current, if any
};

inline constexpr int watchdog_session = 0;
inline constexpr int legacy_session = 1;

// Mounts the node's `session` on `mountpoint`, an existing regular file.
bool mount_watchdog_node(watchdog_node& node, int session, const char* mountpoint, std::string& error);

// Serves one request that is waiting on the session's descriptor. Returns false
// once the session has ended.
bool serve_one_request(watchdog_node& node, int session);

// The session's descriptor, -1 where it is not mounted.
int session_descriptor(const watchdog_node& node, int session);

}  // namespace boardsim
