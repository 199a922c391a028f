// The choice of the timeout and interval the supervisor is armed with, as a
// table: the administrator's settings and what the kernel shows of the
// driver on one side, the choice or the refusal and its lines on the other.

#include "arming_choice.h"

#include "case_name.h"
#include "expected_lines.h"
#include "said_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using service::arming_step;
using service::driver_answer;
using service::shown_number;
using service::shown_state;
using service::watchdog_facts;
using outcome = driver_answer::outcome;

// Marks a number as published by the kernel. The flag matters as much as the value: a maximum
// shown as 0 means that none is declared, while a default shown_number means that the attribute is
// not there, and the choice differs between the two.
shown_number shows(long long value)
{
    return {true, value};
}

// A kernel with watchdog sysfs and the range in it (6.1 on), softdog's by default.
watchdog_facts with_range(long long minimum, long long maximum, long long timeout = 60,
                          shown_state state = shown_state::inactive)
{
    // Value-initialised so that whatever is not set below counts as not shown: the options word,
    // the time left and the watchdog core's parameters. Cases that need these add them through the
    // helpers further down.
    watchdog_facts facts{};
    facts.class_directory = true;
    facts.state = state;
    facts.timeout = shows(timeout);
    facts.min_timeout = shows(minimum);
    facts.max_timeout = shows(maximum);
    // 0x200 leaves bit 0x100 clear, and that bit is what sets it apart from the 0x300 that the
    // magic_character cases use for a pending character.
    facts.status = shows(0x200);
    facts.bootstatus = shows(0);
    return facts;
}

// The usual driver of the tables, idle and holding 60 s. The helpers take their facts by value, so
// a case that starts from softdog changes a copy.
const watchdog_facts softdog = with_range(1, 65535);

// An older kernel (5.10): no range.
watchdog_facts without_range(long long timeout, shown_state state = shown_state::inactive)
{
    // The zeros are placeholders, cleared by the next two assignments. Left in place they would be
    // a shown range with no declared maximum, and the choice would not fall back on the timeout
    // the driver holds. With 60 s held, a setting of 30 is refused while the watchdog is idle but
    // armed, with a note, while it is active; unset settings on a driver holding 30 s become 30
    // and 10.
    watchdog_facts facts = with_range(0, 0, timeout, state);
    facts.min_timeout = {};
    facts.max_timeout = {};
    return facts;
}

// No watchdog sysfs: the class directory holds nothing the core shows.
watchdog_facts nothing_shown()
{
    // The directory alone separates this from watchdog_facts{}: with it the driver gets asked,
    // without it arming is refused because the device has no driver. The state is not set, so a
    // refusal made before the driver is asked ends with not_shown_after.
    watchdog_facts facts{};
    facts.class_directory = true;
    return facts;
}

// The time left is overwritten even when the argument is omitted. A refusal on an active watchdog
// speaks of 60 s from the last keep-alive when no time left is shown, and of 42 s when shows(42)
// is passed.
watchdog_facts with(watchdog_facts facts, shown_state state, shown_number timeleft = {})
{
    facts.state = state;
    facts.timeleft = timeleft;
    return facts;
}

// Passing {} models a kernel that shows no status, which is not the same as a status with the
// pending bit clear.
watchdog_facts with_status(watchdog_facts facts, shown_number status)
{
    facts.status = status;
    return facts;
}

// A kernel that shows the options word (6.6 on), of a driver without WDIOF_SETTIMEOUT.
watchdog_facts cannot_set_timeout(long long held)
{
    // The range has no declared maximum, so the options word decides. With 30 s held, unset
    // settings give 30 and 10, a setting of 30 arms, and a setting of 20 is refused with a line
    // that names 30 as the value to set.
    watchdog_facts facts = with_range(1, 0, held);
    // Compared with softdog's 0x8180 this lacks 0x80, the bit for WDIOF_SETTIMEOUT. The bit for
    // WDIOF_KEEPALIVEPING, 0x8000, has to stay set, or the cases would be refused for taking no
    // keep-alive.
    facts.options = shows(0x8100);
    return facts;
}

// One row holds the settings as text, what the kernel shows, the driver's answer if there is one,
// and the expected plan. Rows are initialised by position, so a new member belongs at the end with
// a default, as answer has; put elsewhere, it would shift the values of the existing rows.
struct arming_case {
    // GoogleTest needs test names to be unique within one instantiation. Another instantiation may
    // reuse one, as drivers and without_watchdog_sysfs do with cannot_set_another_timeout_refused.
    std::string name;
    std::string timeout;  // VELNOR_TIMEOUT: "" where unset
    // Empty where unset as well. The package's 10 s then applies, or half the timeout if that is
    // less, but not under 1 s: 30 keeps 10, 16 gives 8, and 1 gives 1, which is refused as not
    // below the timeout. A driver that can neither set nor tell its timeout gets 1 s.
    std::string interval;
    watchdog_facts watchdog;
    arming_step step;
    int armed_timeout;  // arm: the supervisor's arguments; ask_driver: the timeout asked for
    // Compared for arm alone; the 0 in rows that refuse or ask is not looked at.
    int armed_interval;
    // Full texts in the order they are said. An empty list demands silence, so an extra line fails
    // the row just as a missing one does.
    std::vector<std::string> lines;
    // Left out, it stands for a driver that has not been asked: nothing_shown() without an answer
    // can expect ask_driver, and the same facts with an answer expect the final choice.
    driver_answer answer{};
};

// What the kernel does with a watchdog that the firmware started, where it
// shows nothing of the watchdog core's parameters.
const std::string inactive_after = expected_line("inactive_after", expected_line("fed_for_open_timeout"));

// The line joins a reason with an ending about what the watchdog does now. The default ending
// suits an idle watchdog whose core parameters are not shown; rows where it is running, was left
// running by the question, or shows no state have to pass their own.
std::string refused(const std::string& reason, const std::string& after = inactive_after)
{
    return expected_line("refused", reason, after);
}

// Takes the setting as typed, the number read from it, and the range. The kernel's own limit is
// tested before the driver's range: on softdog 65536 gets this line, while 99999999999 gets the
// one about 4294967 s.
std::string outside(const std::string& given, const std::string& read, const std::string& range)
{
    return refused(expected_line("outside_range", given, read, range));
}

// Expected when both settings are unset and the package's 60 s does not suit the driver. A maximum
// of 16 brings the timeout down to 16 and the interval to 8; a minimum of 90 raises the timeout to
// 90 and leaves the interval at 10, since half of 90 is more. If the administrator set the
// interval, a longer line that names it is expected instead.
std::string fitted(const std::string& why, int timeout, int interval)
{
    return expected_line("fitted", why, timeout, interval);
}

// Above half is meant strictly: 9 of 10 s warns and still arms, 30 of 60 s says nothing. Where the
// timeout was fitted too, as with 10 s on a driver that ends at 16 s, the warning comes first.
std::string above_half(int interval, int timeout)
{
    // The test recognises a warning by this opening, up to and including the second colon and
    // space, so the expected severity depends on its exact spelling.
    return "velnor_ini: warning: kick interval " + std::to_string(interval) + " s is above half the watchdog timeout " +
           std::to_string(timeout) + " s; one late keep-alive resets the board";
}

// The 60 is the timeout in softdog's facts, not the setting of 5 under test: a refused start
// leaves the running watchdog with the timeout it had.
const std::string running_within_60 = expected_line("running_after", "within 60 s of its last keep-alive");
// For refusals with no state to go by: a missing class directory, or settings turned down before
// the driver is asked.
const std::string not_shown_after = expected_line("not_shown_after");

// The check asked the driver, and left the watchdog running from there.
std::string left_running_after(const std::string& when)
{
    // The argument is free text because a driver may refuse and not tell what it holds; the line
    // then speaks of one timeout of the driver's instead of a number.
    return expected_line("left_running_after", when);
}

// A fragment that is appended to a reason, to say that the fact came from the driver and not from
// sysfs.
const std::string asked = expected_line("asked");
// Said at every start where the driver was asked.
const std::string asked_and_left_running = expected_line("asked_and_left_running");

// The driver's answer: what it did with the timeout, the one it holds, and
// its options (softdog's by default).
driver_answer answered(outcome result, long long held, shown_number options = shows(0x8180))
{
    // With unset settings, taken arms at 60 and 10, refused with 16 held arms at 16 and 8, and
    // cannot_set with 30 held arms at 30 and 10. An administrator's 60 that meets refused is
    // turned down instead. The held timeout is marked as shown here, so answers that lack one are
    // written out as driver_answer.
    return {result, shows(held), options};
}

// These parameters pick the ending for an inactive watchdog. An open timeout of 90 with boot
// handling on means that the kernel feeds it until that time is over, 0 means until it is opened,
// and handle_boot_enabled at 0 means that nothing feeds it, even with 90 given.
watchdog_facts with_core(watchdog_facts facts, shown_number open_timeout, shown_number handle_boot_enabled = {})
{
    facts.open_timeout = open_timeout;
    facts.handle_boot_enabled = handle_boot_enabled;
    return facts;
}

// Options shown by the kernel are judged without asking the driver: 0x180 lacks bit 0x8000 and is
// refused, 0x8180 arms. Plain softdog shows no options word and arms as well, so a missing word is
// not held against the driver.
watchdog_facts with_options(watchdog_facts facts, long long options)
{
    facts.options = shows(options);
    return facts;
}

// Holds no state; it lets the five instantiations below share one test body.
class arming_choice : public ::testing::TestWithParam<arming_case> {};

// Makes the choice once for a row and compares the lines, then their levels, then the step and its
// numbers. The lines come first, and with EXPECT, so that a wrong step still reports what was
// said.
TEST_P(arming_choice, arms_what_works_and_refuses_what_cannot)
{
    const arming_case& c = GetParam();
    const service::arming_facts facts{c.watchdog, c.answer};
    // The pointers from c_str() belong to the row, which GoogleTest keeps for the length of the
    // test, so they stay valid while the plan is examined.
    const service::arming_plan plan = service::choose_arming({c.timeout.c_str(), c.interval.c_str()}, facts);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < plan.lines.count; ++i) {
        lines.emplace_back(said(plan.lines.lines[i]));
    }
    EXPECT_EQ(lines, c.lines);
    // The journal's levels: a refusal's line is an error, a warning a warning, the rest information.
    for (std::size_t i = 0; i < plan.lines.count; ++i) {
        // A refusal is said last, after any other line, so the final line of a refused plan is the
        // one expected at error level.
        const bool refusal = c.step == arming_step::refuse && i + 1 == plan.lines.count;
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test.
        const bool warning = lines[i].rfind("velnor_ini: warning: ", 0) == 0;
        EXPECT_EQ(plan.lines.lines[i].level,
                  refusal ? service::severity::error : (warning ? service::severity::warning : service::severity::info))
            << lines[i];
    }
    // A wrong step ends the test here, because the numbers checked next have a meaning that
    // depends on the step.
    ASSERT_EQ(plan.step, c.step);
    // For ask_driver this is the timeout to put to the driver: 60 with nothing set, 30 where the
    // administrator set 30.
    if (c.step != arming_step::refuse) {
        EXPECT_EQ(plan.timeout, c.armed_timeout);
    }
    // While the driver is still to be asked the interval is not settled, since the answer may
    // change the timeout it is derived from: 60 becoming 16 turns 10 into 8.
    if (c.step == arming_step::arm) {
        EXPECT_EQ(plan.interval, c.armed_interval);
    }
}

// Settings have to be digits throughout and are read as decimal, so 060 is 60 and not octal 48.
// 4294967 s is the largest whole number of seconds whose milliseconds fit in 32 bits: 4294967000
// is within 4294967295, 4294968000 is not. The interval is weighed before the driver's range: a
// timeout of 0 with an interval of 1 is refused for the interval, though 0 also lies outside 1 to
// 65535.
INSTANTIATE_TEST_SUITE_P(
    administrators_settings, arming_choice,
    ::testing::Values(
        arming_case{"the_packages_defaults", "", "", softdog, arming_step::arm, 60, 10, {}},
        arming_case{"inside", "60", "10", softdog, arming_step::arm, 60, 10, {}},
        arming_case{"the_maximum", "65535", "10", softdog, arming_step::arm, 65535, 10, {}},
        arming_case{"leading_zeros_are_decimal", "060", "010", softdog, arming_step::arm, 60, 10, {}},
        arming_case{"the_packages_interval", "30", "", softdog, arming_step::arm, 30, 10, {}},
        arming_case{"the_packages_timeout", "", "20", softdog, arming_step::arm, 60, 20, {}},
        arming_case{"above_the_range",
                    "65536",
                    "10",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {outside("65536", "65536", "1 to 65535")}},
        arming_case{"below_a_minimum",
                    "3",
                    "1",
                    with_range(5, 65535),
                    arming_step::refuse,
                    0,
                    0,
                    {outside("3", "3", "5 to 65535")}},
        arming_case{"no_maximum_declared", "3000", "10", with_range(1, 0), arming_step::arm, 3000, 10, {}},
        arming_case{"above_what_the_kernel_takes",
                    "4294968",
                    "10",
                    with_range(1, 0),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("watchdog timeout 4294968 s is above what the kernel takes (4294967 s)")}},
        arming_case{"the_most_the_kernel_takes", "4294967", "10", with_range(1, 0), arming_step::arm, 4294967, 10, {}},
        arming_case{"far_beyond_any_driver",
                    "99999999999",
                    "10",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("watchdog timeout 99999999999 s is above what the kernel takes (4294967 s)")}},
        // velnor_ini reads only leading digits: 2 s, and 500 s.
        arming_case{"a_unit_after_the_timeout",
                    "2min",
                    "10",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("watchdog timeout '2min' is not a whole number of seconds")}},
        arming_case{"a_unit_after_the_interval",
                    "60",
                    "500ms",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval '500ms' is not a whole number of seconds")}},
        arming_case{"a_sign",
                    "+60",
                    "10",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("watchdog timeout '+60' is not a whole number of seconds")}},
        arming_case{"negative",
                    "-5",
                    "10",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("watchdog timeout '-5' is not a whole number of seconds")}},
        arming_case{"interval_zero_is_a_busy_loop",
                    "60",
                    "0",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 0 s is below 1 s")}},
        arming_case{"interval_above_the_timeout",
                    "5",
                    "10",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 10 s is not below the watchdog timeout 5 s")}},
        arming_case{"interval_equal_to_the_timeout",
                    "10",
                    "10",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 10 s is not below the watchdog timeout 10 s")}},
        arming_case{"an_interval_beyond_any_timeout",
                    "",
                    "123456789",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 123456789 s is not below the watchdog timeout 60 s")}},
        arming_case{"interval_one_below_the_timeout", "10", "9", softdog, arming_step::arm, 10, 9, {above_half(9, 10)}},
        arming_case{"interval_half_the_timeout", "60", "30", softdog, arming_step::arm, 60, 30, {}},
        arming_case{"zero_timeout",
                    "0",
                    "1",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 1 s is not below the watchdog timeout 0 s")}},
        arming_case{"a_short_timeout_halves_the_packages_interval",
                    "16",
                    "",
                    softdog,
                    arming_step::arm,
                    16,
                    8,
                    {"velnor_ini: the kick interval is 8 s, half the watchdog timeout of 16 s, not the package's 10 s "
                     "(VELNOR_INTERVAL in a drop-in chooses another)"}},
        arming_case{"a_one_second_timeout_leaves_no_interval",
                    "1",
                    "",
                    softdog,
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 1 s is not below the watchdog timeout 1 s")}}),
    case_name{});

// The package's defaults arm every driver: fitted to its range, to the
// timeout it holds where it shows no range, and where it shows nothing its
// own answer decides.
INSTANTIATE_TEST_SUITE_P(
    drivers, arming_choice,
    ::testing::Values(
        // A driver whose range ends below 60 s (sunxi's 16 s, meson8b's 8 s).
        arming_case{"defaults_on_a_narrow_driver",
                    "",
                    "",
                    with_range(1, 16, 16),
                    arming_step::arm,
                    16,
                    8,
                    {fitted("the driver of /dev/watchdog0 takes at most 16 s", 16, 8)}},
        arming_case{"defaults_on_a_narrower_driver",
                    "",
                    "",
                    with_range(1, 8, 8),
                    arming_step::arm,
                    8,
                    4,
                    {fitted("the driver of /dev/watchdog0 takes at most 8 s", 8, 4)}},
        arming_case{"a_maximum_of_exactly_60", "", "", with_range(1, 60), arming_step::arm, 60, 10, {}},
        arming_case{"no_maximum_declared_takes_the_defaults", "", "", with_range(1, 0), arming_step::arm, 60, 10, {}},
        arming_case{"a_minimum_above_the_packages_timeout",
                    "",
                    "",
                    with_range(90, 0, 90),
                    arming_step::arm,
                    90,
                    10,
                    {fitted("the driver of /dev/watchdog0 takes no less than 90 s", 90, 10)}},
        arming_case{"an_administrators_timeout_is_never_fitted",
                    "60",
                    "",
                    with_range(1, 16, 16),
                    arming_step::refuse,
                    0,
                    0,
                    {outside("60", "60", "1 to 16")}},
        arming_case{"an_administrators_interval_is_kept",
                    "",
                    "10",
                    with_range(1, 16, 16),
                    arming_step::arm,
                    16,
                    10,
                    {above_half(10, 16),
                     "velnor_ini: the driver of /dev/watchdog0 takes at most 16 s: the watchdog is armed at 16 s, not "
                     "the package's 60 s, with the kick interval of 10 s set (VELNOR_TIMEOUT in a drop-in chooses "
                     "another timeout)"}},
        arming_case{"an_administrators_interval_not_below_the_fitted_timeout",
                    "",
                    "10",
                    with_range(1, 8, 8),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 10 s is not below the watchdog timeout 8 s")}},
        // Older kernels (5.10) publish no range: only the present timeout is known to work.
        arming_case{"no_range_the_present_timeout", "60", "10", without_range(60), arming_step::arm, 60, 10, {}},
        arming_case{"no_range_another_timeout",
                    "30",
                    "10",
                    without_range(60),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("/sys/class/watchdog/watchdog0 publishes no timeout range; only the driver's present "
                             "timeout, 60 s, is known to work, not 30 s (set VELNOR_TIMEOUT=60, or the driver's "
                             "timeout with its module parameter)")}},
        arming_case{
            "no_range_the_default_becomes_the_present_timeout",
            "",
            "",
            without_range(30),
            arming_step::arm,
            30,
            10,
            {fitted("/sys/class/watchdog/watchdog0 publishes no timeout range, and the driver holds 30 s", 30, 10)}},
        // A restart after a run: refusing would reset the board as surely as the driver refusing.
        arming_case{"no_range_another_timeout_while_running",
                    "30",
                    "10",
                    without_range(60, shown_state::active),
                    arming_step::arm,
                    30,
                    10,
                    {"velnor_ini: /sys/class/watchdog/watchdog0 publishes no timeout range; the watchdog is running "
                     "at 60 s, so the driver's answer to 30 s decides (a refusal resets the board, as a refused start "
                     "would)"}},
        // A driver that cannot set a timeout (no WDIOF_SETTIMEOUT), where the kernel shows its options.
        arming_case{"cannot_set_the_defaults_take_what_it_holds",
                    "",
                    "",
                    cannot_set_timeout(30),
                    arming_step::arm,
                    30,
                    10,
                    {fitted("the driver of /dev/watchdog0 cannot set a timeout, and holds 30 s", 30, 10)}},
        arming_case{"cannot_set_holding_60", "", "", cannot_set_timeout(60), arming_step::arm, 60, 10, {}},
        arming_case{"cannot_set_another_timeout_refused",
                    "20",
                    "",
                    cannot_set_timeout(30),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("the driver of /dev/watchdog0 cannot set a timeout: it holds 30 s, not 20 s (set "
                             "VELNOR_TIMEOUT=30)")}},
        arming_case{"cannot_set_what_it_holds", "30", "", cannot_set_timeout(30), arming_step::arm, 30, 10, {}},
        arming_case{"no_class_directory",
                    "60",
                    "10",
                    watchdog_facts{},
                    arming_step::refuse,
                    0,
                    0,
                    {refused("/sys/class/watchdog/watchdog0 is missing: /dev/watchdog0 has no watchdog driver",
                             not_shown_after)}}),
    case_name{});

// A kernel without watchdog sysfs shows nothing: the driver is asked first,
// then the choice is made with its answer. An administrator's timeout is
// the one asked for, after a run too: the question stops nothing.
INSTANTIATE_TEST_SUITE_P(
    without_watchdog_sysfs, arming_choice,
    ::testing::Values(
        arming_case{"the_defaults_are_asked_for", "", "", nothing_shown(), arming_step::ask_driver, 60, 0, {}},
        arming_case{
            "an_administrators_timeout_is_asked_for", "30", "", nothing_shown(), arming_step::ask_driver, 30, 0, {}},
        arming_case{"taken",
                    "30",
                    "",
                    nothing_shown(),
                    arming_step::arm,
                    30,
                    10,
                    {asked_and_left_running},
                    answered(outcome::taken, 30)},
        arming_case{"the_defaults_taken",
                    "",
                    "",
                    nothing_shown(),
                    arming_step::arm,
                    60,
                    10,
                    {asked_and_left_running},
                    answered(outcome::taken, 60)},
        arming_case{"the_defaults_on_a_narrow_driver",
                    "",
                    "",
                    nothing_shown(),
                    arming_step::arm,
                    16,
                    8,
                    {fitted("the driver of /dev/watchdog0 refuses 60 s and holds 16 s " + asked, 16, 8),
                     asked_and_left_running},
                    answered(outcome::refused, 16)},
        arming_case{
            "an_administrators_timeout_refused",
            "60",
            "",
            nothing_shown(),
            arming_step::refuse,
            0,
            0,
            {refused("the driver of /dev/watchdog0 refuses a timeout of 60 s " + asked, left_running_after("16 s"))},
            answered(outcome::refused, 16)},
        arming_case{"refused_and_no_timeout_told",
                    "",
                    "",
                    nothing_shown(),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("the driver of /dev/watchdog0 refuses a timeout of 60 s " + asked,
                             left_running_after("one timeout of the driver's"))},
                    driver_answer{outcome::refused, {}, {}}},
        arming_case{"cannot_set_the_defaults_take_what_it_holds",
                    "",
                    "",
                    nothing_shown(),
                    arming_step::arm,
                    30,
                    10,
                    {fitted("the driver of /dev/watchdog0 cannot set a timeout and holds 30 s " + asked, 30, 10),
                     asked_and_left_running},
                    answered(outcome::cannot_set, 30, shows(0x8100))},
        arming_case{"cannot_set_nor_tell",
                    "",
                    "",
                    nothing_shown(),
                    arming_step::arm,
                    60,
                    1,
                    {"velnor_ini: the driver of /dev/watchdog0 cannot set a timeout and does not tell the one it holds "
                     "(asked before the arming: /sys/class/watchdog/watchdog0 shows no timeout range): the supervisor "
                     "feeds it every second",
                     asked_and_left_running},
                    driver_answer{outcome::cannot_set, {}, {}}},
        arming_case{"cannot_set_another_timeout_refused",
                    "20",
                    "",
                    nothing_shown(),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("the driver of /dev/watchdog0 cannot set a timeout: it holds 30 s, not 20 s (asked "
                             "before the arming: /sys/class/watchdog/watchdog0 shows no timeout range; set "
                             "VELNOR_TIMEOUT=30)",
                             left_running_after("30 s"))},
                    answered(outcome::cannot_set, 30)},
        arming_case{"the_device_did_not_open",
                    "",
                    "",
                    nothing_shown(),
                    arming_step::arm,
                    60,
                    10,
                    {"velnor_ini: /sys/class/watchdog/watchdog0 shows no timeout range (a kernel without watchdog "
                     "sysfs), and its driver could not be asked: the timeout 60 s is not checked before the watchdog "
                     "is armed; if the driver refuses it, the board resets one timeout of the driver's later"},
                    driver_answer{outcome::not_opened, {}, {}}},
        arming_case{"refused_before_asking",
                    "5",
                    "10",
                    nothing_shown(),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 10 s is not below the watchdog timeout 5 s", not_shown_after)}}),
    case_name{});

// A driver that takes no keep-alive request (no WDIOF_KEEPALIVEPING) would
// refuse the supervisor's first: refused wherever its options are shown.
INSTANTIATE_TEST_SUITE_P(
    keep_alive, arming_choice,
    ::testing::Values(
        arming_case{"shown_by_the_kernel",
                    "",
                    "",
                    with_options(softdog, 0x180),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("the driver of /dev/watchdog0 takes no keep-alive (WDIOF_KEEPALIVEPING is not among the "
                             "options 0x180 that /sys/class/watchdog/watchdog0 shows): the supervisor could not feed "
                             "it")}},
        arming_case{"in_the_drivers_answer",
                    "",
                    "",
                    nothing_shown(),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("the driver of /dev/watchdog0 takes no keep-alive (WDIOF_KEEPALIVEPING is not among the "
                             "options 0x180 of its support record, asked before the arming): the supervisor could "
                             "not feed it",
                             left_running_after("60 s"))},
                    answered(outcome::taken, 60, shows(0x180))},
        arming_case{"taken_by_the_kernels_word", "", "", with_options(softdog, 0x8180), arming_step::arm, 60, 10, {}},
        // A support record the driver did not fill says nothing either way.
        arming_case{"no_record",
                    "",
                    "",
                    nothing_shown(),
                    arming_step::arm,
                    60,
                    10,
                    {asked_and_left_running},
                    driver_answer{outcome::taken, shows(60), {}}}),
    case_name{});

// A refusal says what the watchdog does now, as far as the kernel shows it:
// a firmware-started watchdog reads inactive, and the line says what the
// kernel does with one.
INSTANTIATE_TEST_SUITE_P(
    after_a_refusal, arming_choice,
    ::testing::Values(
        arming_case{"running",
                    "5",
                    "10",
                    with(softdog, shown_state::active),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 10 s is not below the watchdog timeout 5 s", running_within_60)}},
        arming_case{"running_with_the_time_left",
                    "5",
                    "10",
                    with(softdog, shown_state::active, shows(42)),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 10 s is not below the watchdog timeout 5 s",
                             expected_line("running_after", "in 42 s"))}},
        // The watchdog core's own parameters tell what a watchdog that the firmware started does.
        arming_case{"idle_with_an_open_timeout",
                    "5",
                    "10",
                    with_core(softdog, shows(90), shows(1)),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 10 s is not below the watchdog timeout 5 s",
                             expected_line("inactive_after", expected_line("fed_until_open_timeout", 90, 90)))}},
        arming_case{"idle_fed_until_opened",
                    "5",
                    "10",
                    with_core(softdog, shows(0), shows(1)),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 10 s is not below the watchdog timeout 5 s",
                             expected_line("inactive_after", expected_line("fed_until_opened")))}},
        arming_case{"idle_never_fed_by_the_kernel",
                    "5",
                    "10",
                    with_core(softdog, shows(90), shows(0)),
                    arming_step::refuse,
                    0,
                    0,
                    {refused("kick interval 10 s is not below the watchdog timeout 5 s",
                             ", and the kernel shows the watchdog inactive: no process has opened it; "
                             "had the firmware started it, nothing feeds it "
                             "(watchdog.handle_boot_enabled=0)")}}),
    case_name{});

// The two flags are separate because a plan may have to clear a character that it cannot see: with
// no status shown, forget is true and shown is false.
struct magic_case {
    std::string name;
    watchdog_facts watchdog;
    bool forget;
    bool shown;
};

// A fixture of its own, since GoogleTest ties a parameterised fixture to one parameter type.
class magic_character : public ::testing::TestWithParam<magic_case> {};

// Only an idle watchdog can carry one; where the kernel shows no status, it may.
TEST_P(magic_character, is_forgotten_before_the_arming_where_one_may_be_pending)
{
    const magic_case& c = GetParam();
    // With both settings unset and softdog's range, the package's 60 and 10 fit and no answer from
    // the driver is needed, so the rows differ in status and state alone.
    const service::arming_plan plan = service::choose_arming({"", ""}, {c.watchdog, {}});
    ASSERT_EQ(plan.step, arming_step::arm);
    EXPECT_EQ(plan.forget_magic_character, c.forget);
    EXPECT_EQ(plan.magic_character_shown, c.shown);
}

// On an idle watchdog 0x300 has bit 0x100 set, so both flags hold, and 0x200 has it clear, so
// neither does. Without a status nothing rules a pending character out, so it is forgotten as a
// precaution. The same 0x300 on an active watchdog sets neither flag, which shows that the state
// outweighs the status.
INSTANTIATE_TEST_SUITE_P(cases, magic_character,
                         ::testing::Values(magic_case{"pending", with_status(softdog, shows(0x300)), true, true},
                                           magic_case{"none_pending", softdog, false, false},
                                           magic_case{"no_status_shown", with_status(softdog, {}), true, false},
                                           magic_case{"running",
                                                      with(with_status(softdog, shows(0x300)), shown_state::active),
                                                      false, false}),
                         case_name{});

}  // namespace
