// The private view of the machine in which the command runs: its own mount and
// PID namespaces (and a user namespace when not root), a root of its own, a /dev
// holding only the usual nodes and the simulated watchdog, and a /sys holding
// only the sensors.
#pragma once

#include "sim_options.h"

#include <string>

namespace boardsim {

// Enters the namespaces. Afterwards nothing mounted here is seen by the host,
// and the next child forked is the first process of a new PID namespace.
bool enter_private_namespaces(std::string& error);

// Moves into a new root: a tmpfs holding the host's top-level directories, bound
// in, so that what the command writes at the top of the tree stays private.
bool make_private_root(std::string& error);

// Covers /dev with a tmpfs holding the usual nodes, bound from the host's, and,
// unless the node is to be missing, an empty file at /dev/watchdog0 to mount on.
bool make_private_dev(bool with_watchdog_node, std::string& error);

// Covers /sys with a tmpfs filled from the fixture, or with the fixture itself.
bool make_private_sys(const sim_options& options, std::string& error);

}  // namespace boardsim
