// The choice of the watchdog timeout and the kick interval that the
// supervisor arms the watchdog with, made before the device is opened, which
// arms it: a setting that cannot work would reset the board at every boot, or
// feed it in a busy loop. A pure function of the administrator's settings and
// of what the kernel shows; where it shows nothing, the driver is asked first
// and the choice made again with its answer.
#pragma once

#include "message.h"
#include "watchdog_facts.h"

#include <cstdint>

namespace service {

// The watchdog core takes nothing above this (its milliseconds must fit 32 bits).
inline constexpr long long kernel_timeout_limit = 4294967;

// VELNOR_TIMEOUT and VELNOR_INTERVAL as the unit passes them: "" where unset.
struct arming_request {
    const char* timeout;
    const char* interval;
};

// The driver's answer where the kernel shows nothing of it: the device opened,
// its support record read (its options, where the driver filled it), the
// timeout asked for, and the one it holds then. The kernel does not show
// whether the watchdog ran before the open (the firmware may have started
// it), so the device is released without the magic character: the watchdog
// runs on from the question, the supervisor's moments later.
struct driver_answer {
    enum class outcome : std::uint8_t { not_asked, not_opened, taken, refused, cannot_set };
    outcome result;
    shown_number held;
    shown_number options;
};

struct arming_facts {
    watchdog_facts watchdog;
    driver_answer answer;
};

enum class arming_step : std::uint8_t { arm, refuse, ask_driver };

struct arming_plan {
    arming_step step;
    int timeout;  // arm: the supervisor's; ask_driver: the one to ask for
    int interval;
    // A magic close character may be left with the idle watchdog (systemd
    // leaves one when its runtime watchdog is turned off): the release at the
    // supervisor's death would then stop the watchdog instead of letting it
    // reset the board. It is forgotten before the arming, by a write without
    // it, which leaves the watchdog running.
    bool forget_magic_character;
    bool magic_character_shown;  // the status showed it pending
    message_list lines;          // each "velnor_ini: ...", in order; a refusal's last line an error
};

arming_plan choose_arming(const arming_request& request, const arming_facts& facts);

}  // namespace service
