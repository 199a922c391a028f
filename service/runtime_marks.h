// What the unit's steps keep for the rest of the boot, in /run: gone at the
// next boot, kept across a soft reboot (the kernel and its watchdog carry on).
#pragma once

namespace service {

inline constexpr const char* runtime_directory = "/run/velnor";
// A supervisor armed the watchdog in this boot, and nothing released it since.
inline constexpr const char* armed_mark = "/run/velnor/armed";
// The last reset's line was said in this boot.
inline constexpr const char* last_reset_mark = "/run/velnor/last-reset-said";

bool armed_this_boot();
void mark_armed();
void forget_armed();
// Takes the mark, once a boot: true for the first caller only, and where the
// mark cannot be kept at all (better said twice than never).
bool take_last_reset_mark();

}  // namespace service
