// The simulated watchdog driver: the state a kernel watchdog keeps, and what each
// request does to it, as the Linux watchdog core and a typical driver behave.
// Times are seconds on a monotonic clock; nothing here does any I/O.
#pragma once

#include <linux/watchdog.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>

namespace boardsim {

// How the driver treats a requested timeout. Every kind but `refuse` first
// rejects a value outside the range the driver declares (see
// `declared_timeout_range`), as the watchdog core does.
struct timeout_policy {
    // fixed: a driver that cannot set a timeout (no WDIOF_SETTIMEOUT); the
    // core answers every request with EOPNOTSUPP.
    enum class kind : std::uint8_t { accept, round_up, clamp, refuse, fixed };
    kind how = kind::accept;
    int step = 1;              // round_up: the granularity in seconds
    int minimum = 1;           // clamp: the range the hardware can do
    int maximum = 65535;       // clamp, and accept: the most it declares
    int refusal = EOPNOTSUPP;  // fixed: the errno of every request
};

struct watchdog_config {
    // The software watchdog's: WDIOF_SETTIMEOUT | WDIOF_MAGICCLOSE | WDIOF_KEEPALIVEPING.
    std::uint32_t options = 0x8180;
    std::uint32_t firmware_version = 0;
    std::string identity = "Software Watchdog";
    int initial_timeout = 60;
    timeout_policy policy;
    std::set<int> failing_support_queries;  // 1-based, counted over the board's life
    int refuse_keepalives_from = 0;         // 1-based; 0: never
    bool fail_close = false;
    bool access_denied = false;
    bool nowayout = false;           // a release never stops the watchdog
    bool options_attribute = false;  // the class shows `options`, as kernels from 6.6 on do
    // The watchdog runs from the board's start, as one that the firmware
    // started (WDOG_HW_RUNNING): the kernel feeds it until a process opens the
    // device, or, with `open_timeout` (watchdog.open_timeout=), until that
    // many seconds after the start, when it resets the board.
    bool hardware_running = false;
    int open_timeout = 0;
    bool timeout_told = true;  // false: WDIOC_GETTIMEOUT answers EOPNOTSUPP, as for a driver whose timeout is 0
};

// The range the driver declares to the watchdog core (sysfs min_timeout and
// max_timeout); a maximum of 0 declares none.
struct timeout_range {
    int minimum = 1;
    int maximum = 65535;
};

struct watchdog_state {
    bool open = false;
    bool running = false;  // started for a process (WDOG_ACTIVE): the state attribute's "active"
    // Running from the board's start and fed by the kernel, no process having
    // opened the device yet; until `fed_until` where that is above 0.
    bool running_before_any_open = false;
    double fed_until = 0;
    bool expect_close = false;  // the last write held the magic character, not yet taken by a release
    bool pinged = false;        // started or pinged since the status was last read
    int timeout = 0;
    int pretimeout = 0;
    double deadline = 0;
    int support_queries = 0;
    int keepalives = 0;
};

// The core's status bits beside the driver's: what Debian's 6.1 kernel builds in
// for every driver (the hrtimer pretimeout), and what no request changes.
inline constexpr unsigned core_status_bits = WDIOF_PRETIMEOUT;
inline constexpr unsigned boot_status = 0;

watchdog_state initial_state(const watchdog_config& config);
timeout_range declared_timeout_range(const watchdog_config& config);

// Each returns 0 or a negative errno value, as the driver would answer.
int watchdog_open_request(watchdog_state& state, const watchdog_config& config, double now);
int watchdog_support_request(watchdog_state& state, const watchdog_config& config, watchdog_info* info);
// `seconds` holds the request on entry and the timeout in force on success.
int watchdog_timeout_request(watchdog_state& state, const watchdog_config& config, double now, int* seconds);
int watchdog_keepalive_request(watchdog_state& state, const watchdog_config& config, double now);
// WDIOC_GETSTATUS: the status word; reading it clears the keep-alive bit.
unsigned watchdog_status_request(watchdog_state& state);
// The same word without reading it, as shown in sysfs.
unsigned watchdog_status_word(const watchdog_state& state);
// WDIOC_SETOPTIONS: WDIOS_DISABLECARD stops the watchdog, then WDIOS_ENABLECARD starts it.
int watchdog_options_request(watchdog_state& state, const watchdog_config& config, double now, int flags);
// WDIOC_SETPRETIMEOUT: 0 turns it off; it must stay below the timeout.
int watchdog_pretimeout_request(watchdog_state& state, int seconds);
// WDIOC_GETTIMELEFT: softdog's driver has no time-left operation, so the core refuses it.
int watchdog_timeleft_request();
// Returns the number of bytes taken. Each write pings; the magic character
// counts only if it is in the last write before the release.
int watchdog_write_request(watchdog_state& state, double now, const char* bytes, std::size_t count);
int watchdog_flush_request(const watchdog_config& config);
// Returns whether the watchdog is still running after the release.
bool watchdog_release(watchdog_state& state, const watchdog_config& config);

bool watchdog_expired(const watchdog_state& state, double now);
// When it expires, where it will unless fed: 0 where it will not.
double watchdog_expiry(const watchdog_state& state);

}  // namespace boardsim
