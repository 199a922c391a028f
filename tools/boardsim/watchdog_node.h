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
    fuse_session* session = nullptr;
    watchdog_class* sysfs = nullptr;  // the class directory to keep current, if any
};

// Mounts the node on `mountpoint`, an existing regular file.
bool mount_watchdog_node(watchdog_node& node, const char* mountpoint, std::string& error);

// Serves one request that is waiting on the session's descriptor. Returns false
// once the session has ended.
bool serve_one_request(watchdog_node& node);

int session_descriptor(const watchdog_node& node);

}  // namespace boardsim
