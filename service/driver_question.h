// The driver asked, where the kernel shows nothing of it (no watchdog sysfs),
// by the check before the start and, where that kept no answer, by the arming.
#pragma once

#include "arming_choice.h"

namespace service {

// Opens the device (which starts the watchdog where it was idle), reads the
// support record, asks for `seconds` and for the timeout it holds then, and
// releases it without the magic character. The kernel shows no sign of a
// watchdog that ran before the open (one the firmware started), and the
// character would stop it: it runs on from here, and the supervisor opens
// it moments later.
driver_answer ask_driver(int seconds);

}  // namespace service
