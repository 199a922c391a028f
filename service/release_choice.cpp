/*
 * Decides whether the watchdog is to be released as the board goes down, and words what came of
 * it. scan_job_line and going_down_for_verb each recognise a halt or a poweroff, one from a job
 * listing and one from a shutdown verb; should_release weighs that against the watchdog's state,
 * and describe_release reports from the state read after the attempt. The device itself is not
 * touched here.
 */
#include "release_choice.h"

#include <cstring>

namespace service {
namespace {

// Anything but poweroff reads as "halt", so going_down::no must not reach it.
const char* going_name(going_down going)
{
    return going == going_down::poweroff ? "poweroff" : "halt";
}

}  // namespace

going_down scan_job_line(const char* line)
{
    // The job's unit is the second word; only a start of the target counts.
    const char* unit = line + std::strspn(line, " \t");
    // In "7 halt.target start waiting" this passes the "7"; unit_length then comes to 11 and
    // `type` points at "start". A line with too few words leaves `type` at the terminator and
    // gives no.
    unit += std::strcspn(unit, " \t");
    unit += std::strspn(unit, " \t");
    const std::size_t unit_length = std::strcspn(unit, " \t\n");
    const char* type = unit + unit_length;
    type += std::strspn(type, " \t");
    if (std::strncmp(type, "start", 5) != 0) {
        return going_down::no;
    }
    // The length check keeps a longer unit name that begins with "halt.target" from counting.
    if (unit_length == 11 && std::strncmp(unit, "halt.target", 11) == 0) {
        return going_down::halt;
    }
    if (unit_length == 15 && std::strncmp(unit, "poweroff.target", 15) == 0) {
        return going_down::poweroff;
    }
    return going_down::no;
}

going_down going_down_for_verb(const char* verb)
{
    if (std::strcmp(verb, "halt") == 0) {
        return going_down::halt;
    }
    if (std::strcmp(verb, "poweroff") == 0) {
        return going_down::poweroff;
    }
    // Reboot and kexec end here, which leaves the watchdog armed.
    return going_down::no;
}

bool should_release(const release_facts& facts)
{
    if (facts.going == going_down::no) {
        return false;
    }
    // A state the kernel shows decides alone; armed_this_boot counts only where none is shown. An
    // inactive watchdog is left closed, because opening it would start it.
    switch (facts.state) {
    case shown_state::inactive:
        return false;
    case shown_state::active:
        return true;
    case shown_state::not_shown:
        break;
    }
    return facts.armed_this_boot;
}

message describe_release(going_down going, bool opened, shown_state after, const shown_number& timeout)
{
    message line{};
    const char* const name = going_name(going);
    if (!opened) {
        append_format(line,
                      "%s cannot be released for the %s: unless its driver stops the watchdog at a %s, it "
                      "resets the board one timeout after the supervisor's last keep-alive",
                      board::watchdog_device_path, name, name);
        return line;
    }
    switch (after) {
    case shown_state::inactive:
        append_format(line, "the watchdog is released for the %s: the kernel shows it stopped", name);
        break;
    case shown_state::active:
        append_format(line, "the driver of %s cannot stop the watchdog (nowayout): the board resets ",
                      board::watchdog_device_path);
        // The sentence is built in pieces so that it still reads without a timeout: "the board
        // resets 60 s after the halt" or "the board resets after the halt".
        if (timeout.shown) {
            append_format(line, "%lld s ", timeout.value);
        }
        append_format(line, "after the %s", name);
        break;
    case shown_state::not_shown:
        append_format(line,
                      "the watchdog is released for the %s with the magic character: its driver stops "
                      "it, unless it cannot (nowayout), and then the board resets one timeout later",
                      name);
        break;
    }
    return line;
}

}  // namespace service
