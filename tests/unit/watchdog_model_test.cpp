/*
 * Exercises the simulated watchdog driver's model as plain calls on a watchdog_config and a
 * watchdog_state, with the time handed in as a number of seconds, so that nothing here waits. A
 * test takes its state from initial_state, usually opens it, sends requests, and then judges the
 * return values, the state's fields, the status word and watchdog_expired. Refusals come back as
 * negative errno values. The state carries over from one request to the next, so the order of the
 * calls within a test matters. With a default config the timeout is 60 seconds, which is where the
 * expected deadlines come from.
 */
#include "watchdog_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

namespace {

using boardsim::timeout_policy;
using boardsim::watchdog_config;
using boardsim::watchdog_state;

// One timeout request made of a freshly opened watchdog whose timeout is 60 seconds, and what must
// come of it.
struct timeout_case {
    // Becomes part of the test's name through the lambda given to the instantiation, so it must be
    // unique there and hold only letters, digits and underscores.
    std::string name;
    timeout_policy policy;
    int requested;
    // 0 or a negative errno; it also picks which set of checks the test makes.
    int result;
    // The timeout the state holds afterwards: the adjusted value after a success, still 60 after a
    // refusal.
    int in_force;
};

class simulated_timeout : public ::testing::TestWithParam<timeout_case> {};

// The open comes at 0 and the request at 5, so that a restarted countdown can be told from an
// untouched one: round_up turns 30 into 32 and moves the deadline to 37, while a refusal leaves it
// at 60.
TEST_P(simulated_timeout, follows_the_drivers_policy)
{
    const timeout_case& c = GetParam();
    watchdog_config config;
    config.policy = c.policy;
    watchdog_state state = boardsim::initial_state(config);
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 0), 0);
    // A copy, because the request writes the timeout it settled on through the pointer; the case's
    // own value stays for comparison.
    int seconds = c.requested;
    EXPECT_EQ(boardsim::watchdog_timeout_request(state, config, 5, &seconds), c.result);
    EXPECT_EQ(state.timeout, c.in_force);
    if (c.result == 0) {
        EXPECT_EQ(seconds, c.in_force) << "the timeout in force is written back";
        EXPECT_DOUBLE_EQ(state.deadline, 5.0 + c.in_force) << "a new timeout restarts the countdown";
    } else {
        // A refusal must have no side effects: neither the caller's value nor the countdown that
        // began at the open may change.
        EXPECT_EQ(seconds, c.requested);
        EXPECT_DOUBLE_EQ(state.deadline, 60.0);
    }
}

using kind = timeout_policy::kind;

// After the kind, a policy gives the step to round to, then the lowest and highest timeout.
// Rounding goes up to a multiple of the step and the result is checked against the maximum: with a
// step of 8, 30 becomes 32, but 65535 becomes 65536 and is refused. Clamping moves 30 to 20 and 2
// to 5 instead of refusing. Even so 4294968 is refused under clamp: in milliseconds it no longer
// fits an unsigned 32-bit number.
INSTANTIATE_TEST_SUITE_P(
    cases, simulated_timeout,
    ::testing::Values(timeout_case{"accept", {kind::accept, 1, 1, 65535}, 30, 0, 30},
                      timeout_case{"accept_zero", {kind::accept, 1, 1, 65535}, 0, -EINVAL, 60},
                      timeout_case{"accept_negative", {kind::accept, 1, 1, 65535}, -5, -EINVAL, 60},
                      timeout_case{"round_up", {kind::round_up, 8, 1, 65535}, 30, 0, 32},
                      timeout_case{"round_exact", {kind::round_up, 8, 1, 65535}, 32, 0, 32},
                      timeout_case{"round_too_far", {kind::round_up, 8, 1, 65535}, 65535, -EINVAL, 60},
                      timeout_case{"clamp_high", {kind::clamp, 1, 5, 20}, 30, 0, 20},
                      timeout_case{"clamp_low", {kind::clamp, 1, 5, 20}, 2, 0, 5},
                      timeout_case{"refuse", {kind::refuse, 1, 1, 65535}, 30, -EINVAL, 60},
                      timeout_case{"accept_the_maximum", {kind::accept, 1, 1, 65535}, 65535, 0, 65535},
                      timeout_case{"accept_above_the_maximum", {kind::accept, 1, 1, 65535}, 65536, -EINVAL, 60},
                      timeout_case{"narrow_range_the_maximum", {kind::accept, 1, 1, 16}, 16, 0, 16},
                      timeout_case{"narrow_range_above", {kind::accept, 1, 1, 16}, 60, -EINVAL, 60},
                      timeout_case{"clamp_beyond_the_cores_limit", {kind::clamp, 1, 5, 20}, 4294968, -EINVAL, 60}),
    [](const auto& test) { return test.param.name; });

// A policy and the range that declared_timeout_range must give for it.
struct range_case {
    std::string name;
    timeout_policy policy;
    int minimum;
    int maximum;
};

class declared_range : public ::testing::TestWithParam<range_case> {};

// What sysfs shows as min_timeout and max_timeout: every value inside is taken,
// the one above is refused (a maximum of 0 declares none).
TEST_P(declared_range, is_what_the_driver_takes)
{
    const range_case& c = GetParam();
    watchdog_config config;
    config.policy = c.policy;
    const boardsim::timeout_range range = boardsim::declared_timeout_range(config);
    EXPECT_EQ(range.minimum, c.minimum);
    EXPECT_EQ(range.maximum, c.maximum);
    // Tries both ends and their outer neighbours. Values below 1 are skipped, as is every value
    // when no maximum is declared, so the clamp case checks only the declared numbers.
    for (const int requested : {range.minimum, range.maximum, range.maximum + 1, range.minimum - 1}) {
        if (requested < 1 || range.maximum == 0) {
            continue;
        }
        // A fresh state for each value, so that an accepted timeout does not carry over into the
        // next request.
        watchdog_state state = boardsim::initial_state(config);
        int seconds = requested;
        // The upper end alone decides, since the skip above has dropped 0, the value below a
        // minimum of 1.
        const bool inside = requested <= range.maximum;
        EXPECT_EQ(boardsim::watchdog_timeout_request(state, config, 0, &seconds) == 0, inside) << requested;
    }
}

// For round_up the maximum is the largest multiple of 8 within 65535: 8191 * 8 = 65528. One more,
// 65529, would round to 65536 and is refused. A clamping driver adjusts what lies outside its
// limits, so it declares no maximum, although its policy holds 5 and 20.
INSTANTIATE_TEST_SUITE_P(cases, declared_range,
                         ::testing::Values(range_case{"accept", {kind::accept, 1, 1, 65535}, 1, 65535},
                                           range_case{"narrow_range", {kind::accept, 1, 1, 16}, 1, 16},
                                           range_case{"round_up", {kind::round_up, 8, 1, 65535}, 1, 65528},
                                           range_case{"clamp", {kind::clamp, 1, 5, 20}, 1, 0}),
                         [](const auto& test) { return test.param.name; });

// Two ways to read the status are told apart: watchdog_status_word only looks, while
// watchdog_status_request also clears the ping flag. Neither clears the magic character.
TEST(simulated_watchdog, status_shows_pings_since_it_was_last_read_and_the_magic_character)
{
    const watchdog_config config;
    watchdog_state state = boardsim::initial_state(config);
    EXPECT_EQ(boardsim::watchdog_status_word(state), WDIOF_PRETIMEOUT);
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 0), 0);
    EXPECT_EQ(boardsim::watchdog_status_request(state), WDIOF_PRETIMEOUT | WDIOF_KEEPALIVEPING) << "opening starts it";
    EXPECT_EQ(boardsim::watchdog_status_request(state), WDIOF_PRETIMEOUT) << "reading clears the ping";
    EXPECT_EQ(boardsim::watchdog_write_request(state, 1, "V", 1), 1);
    EXPECT_EQ(boardsim::watchdog_status_word(state), WDIOF_PRETIMEOUT | WDIOF_KEEPALIVEPING | WDIOF_MAGICCLOSE);
    EXPECT_EQ(boardsim::watchdog_status_word(state), WDIOF_PRETIMEOUT | WDIOF_KEEPALIVEPING | WDIOF_MAGICCLOSE)
        << "the word alone, as sysfs shows it, does not clear the ping";
    EXPECT_EQ(boardsim::watchdog_status_request(state), WDIOF_PRETIMEOUT | WDIOF_KEEPALIVEPING | WDIOF_MAGICCLOSE);
    EXPECT_EQ(boardsim::watchdog_write_request(state, 2, "", 0), 0);
    EXPECT_EQ(boardsim::watchdog_status_request(state), WDIOF_PRETIMEOUT | WDIOF_MAGICCLOSE)
        << "an empty write neither pings nor forgets the magic character";
    // 1 + 60, from the write of "V" at 1; had the empty write at 2 counted as a ping, this would
    // be 62.
    EXPECT_DOUBLE_EQ(state.deadline, 61.0);
}

TEST(simulated_watchdog, set_options_stops_and_starts_it)
{
    watchdog_config config;
    watchdog_state state = boardsim::initial_state(config);
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 0), 0);
    EXPECT_EQ(boardsim::watchdog_options_request(state, config, 1, 0), -ENOTTY) << "neither flag";
    EXPECT_EQ(boardsim::watchdog_options_request(state, config, 1, WDIOS_TEMPPANIC), -ENOTTY);
    EXPECT_EQ(boardsim::watchdog_options_request(state, config, 1, WDIOS_DISABLECARD), 0);
    EXPECT_FALSE(state.running);
    // The deadline set by the open, 60, is long past at 1000, but a stopped watchdog does not
    // expire.
    EXPECT_FALSE(boardsim::watchdog_expired(state, 1000));
    (void)boardsim::watchdog_status_request(state);
    // Succeeds although the watchdog is stopped. The status read just before cleared the ping left
    // by the open, so the next read shows whether this call made one.
    EXPECT_EQ(boardsim::watchdog_keepalive_request(state, config, 2), 0);
    EXPECT_EQ(boardsim::watchdog_status_request(state), WDIOF_PRETIMEOUT) << "a stopped watchdog is not pinged";
    EXPECT_EQ(boardsim::watchdog_options_request(state, config, 3, WDIOS_ENABLECARD), 0);
    EXPECT_TRUE(state.running);
    // Starting it again counts from the request, 3 + 60, not from the open.
    EXPECT_DOUBLE_EQ(state.deadline, 63.0);

    // The config goes in with each request, so the change takes effect on the state already
    // running.
    config.nowayout = true;
    EXPECT_EQ(boardsim::watchdog_options_request(state, config, 4, WDIOS_DISABLECARD), -EBUSY);
    EXPECT_TRUE(state.running);
}

TEST(simulated_watchdog, pretimeout_stays_below_the_timeout)
{
    const watchdog_config config;
    watchdog_state state = boardsim::initial_state(config);
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 0), 0);
    // The limit is strict: with a timeout of 60, a pretimeout of 60 is refused and 59 is the
    // highest taken.
    EXPECT_EQ(boardsim::watchdog_pretimeout_request(state, 60), -EINVAL);
    EXPECT_EQ(boardsim::watchdog_pretimeout_request(state, -1), -EINVAL);
    EXPECT_EQ(boardsim::watchdog_pretimeout_request(state, 59), 0);
    EXPECT_EQ(state.pretimeout, 59);
    int seconds = 30;
    // Shortening the timeout to 30 leaves the pretimeout of 59 out of range; the request still
    // succeeds and drops the pretimeout to 0.
    ASSERT_EQ(boardsim::watchdog_timeout_request(state, config, 1, &seconds), 0);
    EXPECT_EQ(state.pretimeout, 0) << "a pretimeout that no longer fits is turned off";
    EXPECT_EQ(boardsim::watchdog_pretimeout_request(state, 10), 0);
    // 0 is a valid request, the one that turns the pretimeout off, unlike -1 above.
    EXPECT_EQ(boardsim::watchdog_pretimeout_request(state, 0), 0);
    EXPECT_EQ(state.pretimeout, 0);
    EXPECT_EQ(boardsim::watchdog_timeleft_request(), -EOPNOTSUPP);
}

TEST(simulated_watchdog, admits_one_descriptor_at_a_time)
{
    const watchdog_config config;
    watchdog_state state = boardsim::initial_state(config);
    EXPECT_EQ(boardsim::watchdog_open_request(state, config, 0), 0);
    EXPECT_EQ(boardsim::watchdog_open_request(state, config, 1), -EBUSY);
    // No magic character was written, so the countdown goes on, but the descriptor is given up and
    // the next open is admitted.
    boardsim::watchdog_release(state, config);
    EXPECT_EQ(boardsim::watchdog_open_request(state, config, 2), 0);
}

TEST(simulated_watchdog, counts_down_from_the_open_and_each_keepalive)
{
    watchdog_config config;
    config.initial_timeout = 10;
    watchdog_state state = boardsim::initial_state(config);
    EXPECT_FALSE(boardsim::watchdog_expired(state, 1000)) << "an idle watchdog never expires";
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 100), 0);
    EXPECT_FALSE(boardsim::watchdog_expired(state, 109.9));
    // Moves the deadline from 110 to 119. The check at 118.9 would fail without it, and the one at
    // 119 shows that the deadline itself already counts as expired.
    EXPECT_EQ(boardsim::watchdog_keepalive_request(state, config, 109), 0);
    EXPECT_FALSE(boardsim::watchdog_expired(state, 118.9));
    EXPECT_TRUE(boardsim::watchdog_expired(state, 119));
}

// A watchdog that runs from the board's start, as one the firmware started:
// the kernel feeds it until the first open, or until its open timeout, and
// shows it inactive meanwhile; the first open starts it for the process,
// with a fresh countdown.
TEST(simulated_watchdog, started_by_the_firmware_is_fed_until_the_open_timeout)
{
    watchdog_config config;
    config.initial_timeout = 10;
    config.hardware_running = true;
    config.open_timeout = 30;
    watchdog_state never_opened = boardsim::initial_state(config);
    EXPECT_FALSE(never_opened.running) << "the state attribute shows it inactive";
    EXPECT_FALSE(boardsim::watchdog_expired(never_opened, 29.9)) << "fed by the kernel, past its own timeout";
    EXPECT_TRUE(boardsim::watchdog_expired(never_opened, 30));

    // Opened at 25, before the open timeout of 30. Not being expired at 34.9 shows that the open
    // has put the process's own deadline, 25 + 10, in place of the open timeout.
    watchdog_state opened = boardsim::initial_state(config);
    ASSERT_EQ(boardsim::watchdog_open_request(opened, config, 25), 0);
    EXPECT_TRUE(opened.running);
    EXPECT_FALSE(boardsim::watchdog_expired(opened, 34.9));
    EXPECT_TRUE(boardsim::watchdog_expired(opened, 35)) << "the process's countdown, from the open";
    // A release without the magic character leaves it to the countdown; with it, it stops.
    EXPECT_TRUE(boardsim::watchdog_release(opened, config));
    // The release before this left the watchdog running, and it can be opened again while it
    // counts down.
    ASSERT_EQ(boardsim::watchdog_open_request(opened, config, 26), 0);
    EXPECT_EQ(boardsim::watchdog_write_request(opened, 27, "V", 1), 1);
    EXPECT_FALSE(boardsim::watchdog_release(opened, config));
    EXPECT_FALSE(boardsim::watchdog_expired(opened, 1000)) << "stopped, and no longer the kernel's to feed";

    config.open_timeout = 0;
    const watchdog_state fed_for_ever = boardsim::initial_state(config);
    EXPECT_FALSE(boardsim::watchdog_expired(fed_for_ever, 100000)) << "an open timeout of 0: until an open";
}

// What is written between an open and a release, and whether the watchdog must outlive that
// release.
struct release_case {
    std::string name;
    std::uint32_t options;
    bool nowayout;
    const char* written;  // null: nothing written
    bool still_running;
};

class simulated_release : public ::testing::TestWithParam<release_case> {};

TEST_P(simulated_release, stops_the_watchdog_only_after_a_magic_close)
{
    const release_case& c = GetParam();
    watchdog_config config;
    config.options = c.options;
    config.nowayout = c.nowayout;
    watchdog_state state = boardsim::initial_state(config);
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 0), 0);
    // Null skips the write altogether, so the case shows the release with nothing sent before it.
    if (c.written != nullptr) {
        // The length leaves out the terminating null, so "V" is written as a single byte.
        boardsim::watchdog_write_request(state, 1, c.written, std::char_traits<char>::length(c.written));
    }
    EXPECT_EQ(boardsim::watchdog_release(state, config), c.still_running);
    // 1000 is far past any deadline set here, 60 from the open or 61 from the write, so expiry
    // confirms what the release returned.
    EXPECT_EQ(boardsim::watchdog_expired(state, 1000), c.still_running);
}

// A "V" anywhere in the write counts, as "Vx" shows, and nowayout overrides it. The last case
// lacks the bit 0x0100, WDIOF_MAGICCLOSE, in its options: without that support a release alone
// stops the watchdog.
INSTANTIATE_TEST_SUITE_P(cases, simulated_release,
                         ::testing::Values(release_case{"magic_close_not_sent", 0x8180, false, nullptr, true},
                                           release_case{"other_bytes", 0x8180, false, "x", true},
                                           release_case{"magic_close", 0x8180, false, "V", false},
                                           release_case{"magic_then_more", 0x8180, false, "Vx", false},
                                           release_case{"nowayout", 0x8180, true, "V", true},
                                           release_case{"no_magic_close_support", 0x8080, false, nullptr, false}),
                         [](const auto& test) { return test.param.name; });

// The magic character is used up only by a release that stops a running watchdog. Releasing one
// already stopped leaves it in the state, where it outlasts the next open.
TEST(simulated_watchdog, keeps_a_magic_character_sent_to_a_stopped_watchdog_for_the_next_release)
{
    const watchdog_config config;
    watchdog_state state = boardsim::initial_state(config);
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 0), 0);
    ASSERT_EQ(boardsim::watchdog_options_request(state, config, 1, WDIOS_DISABLECARD), 0);
    EXPECT_EQ(boardsim::watchdog_write_request(state, 2, "V", 1), 1);
    EXPECT_FALSE(boardsim::watchdog_release(state, config));
    // A client that never writes: its release stops the watchdog all the same.
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 3), 0);
    EXPECT_EQ(boardsim::watchdog_status_word(state) & WDIOF_MAGICCLOSE, WDIOF_MAGICCLOSE);
    EXPECT_FALSE(boardsim::watchdog_release(state, config));
    // Taken by that release: the next one keeps it running.
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 4), 0);
    // Still running, since the release before it used up the character.
    EXPECT_TRUE(boardsim::watchdog_release(state, config));
    // A later write without it forgets it too.
    ASSERT_EQ(boardsim::watchdog_release(state, config), true);
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 5), 0);
    ASSERT_EQ(boardsim::watchdog_options_request(state, config, 5, WDIOS_DISABLECARD), 0);
    EXPECT_EQ(boardsim::watchdog_write_request(state, 6, "V", 1), 1);
    EXPECT_EQ(boardsim::watchdog_write_request(state, 6, "x", 1), 1);
    // False only because the watchdog was already stopped, so it says nothing of the character;
    // the status word and the release after the next open show that "x" wiped it.
    EXPECT_FALSE(boardsim::watchdog_release(state, config));
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 7), 0);
    EXPECT_EQ(boardsim::watchdog_status_word(state) & WDIOF_MAGICCLOSE, 0U);
    EXPECT_TRUE(boardsim::watchdog_release(state, config));
}

TEST(simulated_watchdog, fails_the_requests_it_is_told_to)
{
    watchdog_config config;
    // Queries are counted from 1, and only those listed fail: the second does, the third succeeds
    // again.
    config.failing_support_queries = {2};
    // A threshold rather than a list: the third keep-alive and those after it fail. The open does
    // not count as one of them.
    config.refuse_keepalives_from = 3;
    watchdog_state state = boardsim::initial_state(config);
    ASSERT_EQ(boardsim::watchdog_open_request(state, config, 0), 0);
    watchdog_info info{};
    EXPECT_EQ(boardsim::watchdog_support_request(state, config, &info), 0);
    EXPECT_EQ(info.options, 0x8180U);
    // The identity is a fixed array of bytes; looking for the null only within its bounds keeps
    // the string inside it even if the array were full.
    const std::uint8_t* identity_end = std::find(std::cbegin(info.identity), std::cend(info.identity), 0);
    EXPECT_EQ(std::string(std::cbegin(info.identity), identity_end), "Software Watchdog");
    EXPECT_EQ(boardsim::watchdog_support_request(state, config, &info), -EIO);
    EXPECT_EQ(boardsim::watchdog_support_request(state, config, &info), 0);
    EXPECT_EQ(boardsim::watchdog_keepalive_request(state, config, 1), 0);
    EXPECT_EQ(boardsim::watchdog_keepalive_request(state, config, 2), 0);
    EXPECT_EQ(boardsim::watchdog_keepalive_request(state, config, 3), -EIO);
    // 2 + 60, from the last keep-alive that was accepted.
    EXPECT_DOUBLE_EQ(state.deadline, 62.0) << "a refused keep-alive does not restart the countdown";
    EXPECT_EQ(boardsim::watchdog_keepalive_request(state, config, 4), -EIO);
}

}  // namespace
