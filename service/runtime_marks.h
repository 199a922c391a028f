// What the unit's steps keep for the rest of the boot, in /run: gone at the
// next boot, kept across a soft reboot (the kernel and its watchdog carry on).
#pragma once

#include "arming_choice.h"

namespace service {

inline constexpr const char* runtime_directory = "/run/velnor";
// A supervisor armed the watchdog in this boot, and nothing released it since.
inline constexpr const char* armed_mark = "/run/velnor/armed";
// The last reset's line was said in this boot.
inline constexpr const char* last_reset_mark = "/run/velnor/last-reset-said";
// The driver's answer that the check before the start got, for the arming of
// the same start (its invocation): the driver is asked once a start.
inline constexpr const char* driver_answer_record = "/run/velnor/driver-answer";

// The marks' directory, made where it is missing: by the check before the
// start, for the steps after it, whose sandbox cannot make it.
void make_runtime_directory();

bool armed_this_boot();
void mark_armed();
void forget_armed();
// Takes the mark, once a boot: true for the first caller only, and where the
// mark cannot be kept at all (better said twice than never).
bool take_last_reset_mark();

// The answer kept for the start `invocation` ($INVOCATION_ID). Nothing
// depends on it: where it cannot be kept or read, the arming asks the driver
// itself.
void keep_driver_answer(const char* invocation, const driver_answer& answer);
// The answer kept for `invocation`; not_asked where there is none for it.
driver_answer kept_driver_answer(const char* invocation);

}  // namespace service
