// The board's watchdog device node and the three requests the system sends it.
// Each operation is exactly one system call whose integer result is returned
// unchanged; callers decide what counts as failure.
#pragma once

#include "watchdog_contract.h"

#include <linux/watchdog.h>  // watchdog_info, the record WDIOC_GETSUPPORT fills

namespace board {

// Opens the node read-write, with no other flag. Returns the descriptor or a
// negative value.
int watchdog_open();

// WDIOC_GETSUPPORT into `info`. Returns 0 when the driver filled the record.
int watchdog_get_support(int descriptor, watchdog_info* info);

// WDIOC_SETTIMEOUT with `*seconds`; the driver writes back the timeout it set.
// Returns 0 when the driver accepted the timeout.
int watchdog_set_timeout(int descriptor, int* seconds);

// WDIOC_KEEPALIVE with the record's address as the (ignored) argument.
// Returns a negative value when the driver refused the keep-alive.
int watchdog_keepalive(int descriptor, watchdog_info* info);

// Closes the descriptor. Returns a negative value on failure.
int watchdog_close(int descriptor);

// The requests below are the unit's helpers', and velnor_ini's for a driver
// that cannot set a timeout; the kick tool sends none of them.

// WDIOC_GETTIMEOUT into `*seconds`: the timeout the driver holds. Returns 0
// when the driver told it.
int watchdog_get_timeout(int descriptor, int* seconds);

// Writes the magic close character, again where a signal interrupted the
// write: the next release of the running watchdog stops it, where its driver
// can stop. Returns the write's result, 1 when written.
long watchdog_write_magic_character(int descriptor);

// Writes one byte that is not the magic close character: a keep-alive that
// also forgets a pending magic character, which the kernel clears at every
// write. Returns the write's result, 1 when written.
long watchdog_write_forgetting_byte(int descriptor);

// What became of a timeout asked of the driver.
enum class timeout_answer : unsigned char { taken, refused, cannot_set };

struct timeout_attempt {
    timeout_answer answer;
    // taken: the timeout the driver set; cannot_set: the one it holds
    // (WDIOC_GETTIMEOUT), 0 where it does not tell; refused: the one asked.
    int seconds;
};

// Asks the driver for `seconds` (watchdog_set_timeout), and tells a driver
// that cannot set a timeout at all from one that refuses this one
// (watchdog_cannot_set_timeout below), asking the former the one it holds.
timeout_attempt try_watchdog_timeout(int descriptor, int seconds);

// Whether `error`, the errno of a refused WDIOC_SETTIMEOUT, says that the
// driver cannot set a timeout at all rather than that it refuses this one.
// The watchdog core answers EOPNOTSUPP for a driver without
// WDIOF_SETTIMEOUT; a driver's own ioctl handler may answer ENOTTY or
// another of the "not supported" family, which the service manager's own
// watchdog code takes the same way. EINVAL is a refusal of the value.
bool watchdog_cannot_set_timeout(int error);

}  // namespace board
