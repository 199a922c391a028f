#include "watchdog_model.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace boardsim {
namespace {

void restart_countdown(watchdog_state& state, double now)
{
    state.deadline = now + state.timeout;
}

}  // namespace

watchdog_state initial_state(const watchdog_config& config)
{
    watchdog_state state;
    state.timeout = config.initial_timeout;
    return state;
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
    state.expect_close = false;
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
    if (policy.how == timeout_policy::kind::refuse || requested < 1) {
        return -EINVAL;
    }
    int granted = requested;
    if (policy.how == timeout_policy::kind::round_up) {
        const long long step = std::max(policy.step, 1);
        const long long rounded = (requested + step - 1) / step * step;
        if (rounded > 65535) {
            return -EINVAL;
        }
        granted = static_cast<int>(rounded);
    } else if (policy.how == timeout_policy::kind::clamp) {
        granted = std::clamp(requested, policy.minimum, policy.maximum);
    }
    state.timeout = granted;
    // The core pings after a new timeout, so that it takes effect at once.
    if (state.running) {
        restart_countdown(state, now);
    }
    *seconds = granted;
    return 0;
}

int watchdog_keepalive_request(watchdog_state& state, const watchdog_config& config, double now)
{
    ++state.keepalives;
    if (config.refuse_keepalives_from > 0 && state.keepalives >= config.refuse_keepalives_from) {
        return -EIO;
    }
    restart_countdown(state, now);
    return 0;
}

int watchdog_write_request(watchdog_state& state, double now, const char* bytes, std::size_t count)
{
    state.expect_close = std::memchr(bytes, 'V', count) != nullptr;
    restart_countdown(state, now);
    return static_cast<int>(count);
}

int watchdog_flush_request(const watchdog_config& config)
{
    return config.fail_close ? -EIO : 0;
}

bool watchdog_release(watchdog_state& state, const watchdog_config& config)
{
    state.open = false;
    const bool magic_close = (config.options & WDIOF_MAGICCLOSE) != 0;
    if (!config.nowayout && (state.expect_close || !magic_close)) {
        state.running = false;
    }
    state.expect_close = false;
    return state.running;
}

bool watchdog_expired(const watchdog_state& state, double now)
{
    return state.running && now >= state.deadline;
}

}  // namespace boardsim
