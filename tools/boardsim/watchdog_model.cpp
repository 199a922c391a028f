#include "watchdog_model.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace boardsim {
namespace {

void restart_countdown(watchdog_state& state, double now)
{
    state.deadline = now + state.timeout;
    state.pinged = true;
}

// The core pings only a running watchdog; a ping of a stopped one succeeds and does nothing.
void ping(watchdog_state& state, double now)
{
    if (state.running) {
        restart_countdown(state, now);
    }
}

// The core's check of a requested timeout against the declared range, on the
// unsigned value it reads (a negative request is a huge one).
bool timeout_declared_valid(const watchdog_config& config, int requested)
{
    const timeout_range range = declared_timeout_range(config);
    const auto value = static_cast<unsigned>(requested);
    return value <= UINT_MAX / 1000 && value >= static_cast<unsigned>(range.minimum) &&
           (range.maximum == 0 || value <= static_cast<unsigned>(range.maximum));
}

}  // namespace

watchdog_state initial_state(const watchdog_config& config)
{
    watchdog_state state;
    state.timeout = config.initial_timeout;
    state.running_before_any_open = config.hardware_running;
    state.fed_until = config.hardware_running ? config.open_timeout : 0;
    return state;
}

timeout_range declared_timeout_range(const watchdog_config& config)
{
    const timeout_policy& policy = config.policy;
    switch (policy.how) {
    case timeout_policy::kind::round_up: {
        // The largest request whose rounding still fits.
        const int step = std::max(policy.step, 1);
        return {1, 65535 / step * step};
    }
    case timeout_policy::kind::clamp:
    case timeout_policy::kind::fixed:
        // A driver that clamps takes any request and declares no maximum, and
        // one that cannot set a timeout declares none either.
        return {1, 0};
    case timeout_policy::kind::accept:
        // A narrow-range driver declares its hardware's maximum (16 s, say).
        return {1, policy.maximum};
    case timeout_policy::kind::refuse:
        break;
    }
    return {};
}

int watchdog_open_request(watchdog_state& state, const watchdog_config& config, double now)
{
    if (config.access_denied) {
        return -EACCES;
    }
    if (state.open) {
        return -EBUSY;
    }
    state.open = true;
    // One started for an earlier process runs on as it was; one that ran
    // before any open (its hardware started) is started, which pings it, and
    // the kernel's feeding of it ends with the first open.
    state.running_before_any_open = false;
    if (!state.running) {
        state.running = true;
        restart_countdown(state, now);
    }
    return 0;
}

int watchdog_support_request(watchdog_state& state, const watchdog_config& config, watchdog_info* info)
{
    ++state.support_queries;
    if (config.failing_support_queries.contains(state.support_queries)) {
        return -EIO;
    }
    *info = watchdog_info{};
    info->options = config.options;
    info->firmware_version = config.firmware_version;
    std::memcpy(info->identity, config.identity.data(), std::min(config.identity.size(), sizeof info->identity));
    return 0;
}

int watchdog_timeout_request(watchdog_state& state, const watchdog_config& config, double now, int* seconds)
{
    const int requested = *seconds;
    const timeout_policy& policy = config.policy;
    if (policy.how == timeout_policy::kind::fixed) {
        return -policy.refusal;
    }
    if (policy.how == timeout_policy::kind::refuse || !timeout_declared_valid(config, requested)) {
        return -EINVAL;
    }
    int granted = requested;
    if (policy.how == timeout_policy::kind::round_up) {
        const int step = std::max(policy.step, 1);
        granted = (requested + step - 1) / step * step;
    } else if (policy.how == timeout_policy::kind::clamp) {
        granted = std::clamp(requested, policy.minimum, policy.maximum);
    }
    state.timeout = granted;
    // A pretimeout that no longer fits is turned off.
    if (state.pretimeout >= state.timeout) {
        state.pretimeout = 0;
    }
    // The core pings after a new timeout, so that it takes effect at once.
    ping(state, now);
    *seconds = granted;
    return 0;
}

int watchdog_keepalive_request(watchdog_state& state, const watchdog_config& config, double now)
{
    ++state.keepalives;
    if (config.refuse_keepalives_from > 0 && state.keepalives >= config.refuse_keepalives_from) {
        return -EIO;
    }
    ping(state, now);
    return 0;
}

unsigned watchdog_status_request(watchdog_state& state)
{
    const unsigned status = watchdog_status_word(state);
    state.pinged = false;
    return status;
}

unsigned watchdog_status_word(const watchdog_state& state)
{
    return core_status_bits | (state.expect_close ? WDIOF_MAGICCLOSE : 0U) | (state.pinged ? WDIOF_KEEPALIVEPING : 0U);
}

int watchdog_options_request(watchdog_state& state, const watchdog_config& config, double now, int flags)
{
    // Without either flag the core finds no answer, which reaches the caller as ENOTTY.
    if ((flags & (WDIOS_DISABLECARD | WDIOS_ENABLECARD)) == 0) {
        return -ENOTTY;
    }
    if ((flags & WDIOS_DISABLECARD) != 0 && state.running) {
        if (config.nowayout) {
            return -EBUSY;
        }
        state.running = false;
    }
    if ((flags & WDIOS_ENABLECARD) != 0 && !state.running) {
        state.running = true;
        restart_countdown(state, now);
    }
    return 0;
}

int watchdog_pretimeout_request(watchdog_state& state, int seconds)
{
    const auto value = static_cast<unsigned>(seconds);
    if (value != 0 && value >= static_cast<unsigned>(state.timeout)) {
        return -EINVAL;
    }
    state.pretimeout = seconds;
    return 0;
}

int watchdog_timeleft_request()
{
    return -EOPNOTSUPP;
}

int watchdog_write_request(watchdog_state& state, double now, const char* bytes, std::size_t count)
{
    if (count == 0) {
        return 0;
    }
    state.expect_close = std::memchr(bytes, 'V', count) != nullptr;
    ping(state, now);
    return static_cast<int>(count);
}

int watchdog_flush_request(const watchdog_config& config)
{
    return config.fail_close ? -EIO : 0;
}

bool watchdog_release(watchdog_state& state, const watchdog_config& config)
{
    state.open = false;
    // The magic character is the device's, not the descriptor's: it is taken
    // (and forgotten) only by the release of a running watchdog. Sent to a
    // stopped one, it stays, and the next descriptor's release stops the
    // watchdog without having sent it, as the kernel's core does.
    if (state.running) {
        const bool magic_sent = state.expect_close;
        state.expect_close = false;
        const bool magic_close = (config.options & WDIOF_MAGICCLOSE) != 0;
        if (!config.nowayout && (magic_sent || !magic_close)) {
            state.running = false;
        }
    }
    return state.running;
}

bool watchdog_expired(const watchdog_state& state, double now)
{
    if (state.running_before_any_open) {
        return state.fed_until > 0 && now >= state.fed_until;
    }
    return state.running && now >= state.deadline;
}

double watchdog_expiry(const watchdog_state& state)
{
    if (state.running_before_any_open) {
        return state.fed_until;
    }
    return state.running ? state.deadline : 0;
}

}  // namespace boardsim
