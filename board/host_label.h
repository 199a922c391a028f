// The host label that the alive line, the heartbeat log and the banner carry.
#pragma once

#include <sys/utsname.h>

namespace board {

// Storage for the node name, for when the environment gives no label.
struct host_name_field {
    char text[sizeof(utsname::nodename)];
};

// The value of HOSTNAME; when it is not set, the kernel's node name, kept in
// `field`. Never null.
const char* host_label(host_name_field* field);

}  // namespace board
