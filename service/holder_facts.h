// Who holds the watchdog open. /dev/watchdog0 admits one process at a time,
// and a board OS may have one feed it already: systemd itself where its
// runtime watchdog is on, or a watchdog daemon, through /dev/watchdog0 or
// through the legacy node /dev/watchdog, which is the same watchdog (the
// Debian watchdog daemon's default, and what systemd 247 opens). So the
// device is looked for by its number, in every process's open files.
#pragma once

#include "watchdog_contract.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace service {

// What identifies the node's device: its number where it is a device node;
// the file itself where it is not (a file served in its place).
struct node_identity {
    bool known;
    bool character_device;
    dev_t device_number;
    dev_t file_system;
    ino_t inode;
};

node_identity identify_node(const char* path);

// The watchdog's two nodes: /dev/watchdog0, and the legacy /dev/watchdog,
// which the watchdog core gives to the first watchdog, watchdog0.
struct watchdog_nodes {
    node_identity watchdog0;
    node_identity legacy;
};

watchdog_nodes identify_watchdog_nodes(const char* watchdog0 = board::watchdog_device_path,
                                       const char* legacy = board::legacy_watchdog_path);

// Whether `opened`, a file some process holds open, is watchdog0: either
// node, or the legacy misc device (10:130) however a namespace of its own
// names it. Nothing is, where there is no watchdog0.
bool is_same_watchdog(const watchdog_nodes& nodes, const struct stat& opened);

struct device_holder {
    bool found;
    pid_t pid;
    char name[32];   // its comm, "" where it is gone
    char node[128];  // the path it opened the watchdog by, as its descriptor shows it
};

// The first process, other than this one, that holds the watchdog open.
device_holder find_device_holder(const watchdog_nodes& nodes);

}  // namespace service
