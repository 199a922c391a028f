/*
 * Turns the command line into a sim_options: leading options set its fields and the remaining
 * arguments become the command to run. parse_options walks the arguments once with an index shared
 * with its value reader, while the helpers convert numbers, seconds and timeout policies and check
 * their ranges. Rules that involve more than one option are applied after the walk, so the order
 * of those options does not matter. A false result can leave the fields partly filled, so they are
 * fit for use only after true.
 */
#include "sim_options.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace boardsim {

// The figures are typed by hand and must follow the code: 99 and 125 are reset_status and
// setup_status from sim_options.h, and the option names and value forms are those parse_options
// accepts.
const char* const usage_text = "usage: boardsim [OPTION...] [--] COMMAND [ARGUMENT...]\n"
                               "Runs COMMAND on a simulated board: a private /dev whose watchdog0 is served by\n"
                               "this process, and a private /sys holding the sensor files of a fixture.\n"
                               "\n"
                               "  --fixture DIR              sensor files, laid out like the board's /sys\n"
                               "  --live-sensors             show DIR itself, so that changes to it appear at once\n"
                               "  --moving                   let the sensor values drift the way a board's do\n"
                               "  --trace FILE               one line per watchdog request and event\n"
                               "  --node present|missing|denied|held|held-by-init\n"
                               "                             the watchdog node: there, absent, not accessible,\n"
                               "                             held open (and fed) by another process, or by the\n"
                               "                             board's PID 1, as a service manager's runtime\n"
                               "                             watchdog holds it\n"
                               "  --options WORD             the support record's options (default 0x8180)\n"
                               "  --identity TEXT            the support record's identity\n"
                               "  --initial-timeout SECONDS  the driver's timeout before any is set (default 60)\n"
                               "  --timeout-policy accept[:MAX]|round:STEP|clamp:MIN:MAX|refuse|fixed[:ENOTTY]\n"
                               "                             how the driver treats a requested timeout\n"
                               "                             (accept:MAX: a driver whose range ends at MAX;\n"
                               "                             fixed: one that cannot set a timeout at all, whose\n"
                               "                             options then lack WDIOF_SETTIMEOUT; :ENOTTY, one whose\n"
                               "                             own ioctl handler answers ENOTTY, not the core's\n"
                               "                             EOPNOTSUPP)\n"
                               "  --fail-support N[,N...]    the Nth support queries fail\n"
                               "  --refuse-keepalive-from N  keep-alives fail from the Nth on\n"
                               "  --fail-close               closing the node fails\n"
                               "  --nowayout                 a release never stops the watchdog\n"
                               "  --timeout-untold           WDIOC_GETTIMEOUT answers EOPNOTSUPP: a driver that\n"
                               "                             does not tell the core its timeout\n"
                               "  --hardware-running         the watchdog runs from the board's start, as one the\n"
                               "                             firmware started: the kernel feeds it until a process\n"
                               "                             opens the device\n"
                               "  --open-timeout SECONDS     ... or until SECONDS after the start, when it resets\n"
                               "                             the board (watchdog.open_timeout=)\n"
                               "  --no-watchdog-sysfs        a kernel without the core's attributes: the class\n"
                               "                             directory holds only dev, uevent and subsystem\n"
                               "  --options-attribute        the class shows the options word too (6.6 on)\n"
                               "  --legacy-node              /dev/watchdog too: the same watchdog's legacy node\n"
                               "  --linger SECONDS           keep the board alive this long after COMMAND ends\n"
                               "  --probe                    check that the simulator can run here, then exit\n"
                               "  --help                     show this text\n"
                               "\n"
                               "The node answers every request of the kernel's watchdog core as it does for\n"
                               "softdog on Debian's 6.1 kernel: GETTIMELEFT is refused with EOPNOTSUPP (softdog\n"
                               "has no time-left operation), GETTEMP and unknown requests with ENOTTY, and the\n"
                               "pretimeout is kept but never fires. --options changes only the word reported.\n"
                               "/sys/class/watchdog/watchdog0 holds the core's attributes, kept current (not\n"
                               "with --live-sensors, where /sys is DIR itself).\n"
                               "\n"
                               "Exit status: COMMAND's (128+N when a signal N ended it), 99 when the watchdog\n"
                               "expired and reset the board, 125 when the simulator could not run.\n";

namespace {

// Base 0 lets the prefix choose the base: 0x1e is 30, and 010 is 8, not 10. `value` is written
// even when the result is false, so callers use it only after true.
bool parse_int(const std::string& text, long long minimum, long long maximum, long long& value)
{
    // An empty text would otherwise pass as 0 wherever the range includes 0, because strtoll stops
    // at once on the terminating zero.
    if (text.empty()) {
        return false;
    }
    // strtoll reports overflow through errno but never clears it, so an error left by an earlier
    // call would look like one here.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value >= minimum && value <= maximum;
}

// NaN is refused too, since it fails the comparison with 0. Fractions such as 0.5 are accepted.
bool parse_seconds(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= 0;
}

// Empty parts between separators are kept, but a separator at the very end adds none: "1,,2" gives
// three parts, "1," gives one, and an empty text gives none.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// Writes to `policy` only in the branch that matches, so a refused text leaves it untouched. Bare
// words are compared with the whole text because split drops an empty last part: "accept:" also
// splits into the single part "accept", yet is refused.
bool parse_policy(const std::string& text, timeout_policy& policy)
{
    const std::vector<std::string> parts = split(text, ':');
    long long first = 0;
    long long second = 0;
    if (text == "accept") {
        policy.how = timeout_policy::kind::accept;
    } else if (parts.size() == 2 && parts[0] == "accept" && parse_int(parts[1], 1, 65535, first)) {
        // The smallest maximum is 1 because the model reads a maximum of 0 as no upper limit.
        policy.how = timeout_policy::kind::accept;
        policy.maximum = static_cast<int>(first);
    } else if (text == "refuse") {
        policy.how = timeout_policy::kind::refuse;
    } else if (text == "fixed") {
        policy.how = timeout_policy::kind::fixed;
    } else if (text == "fixed:ENOTTY") {
        policy.how = timeout_policy::kind::fixed;
        // The model negates this value to answer a timeout request; plain "fixed" keeps the
        // refusal already in the policy.
        policy.refusal = ENOTTY;
    } else if (parts.size() == 2 && parts[0] == "round" && parse_int(parts[1], 1, 65535, first)) {
        // Requests are rounded up to a multiple of the step: with round:8, a request for 30 is
        // granted as 32. The limit of 65535 on the step keeps at least one multiple inside the
        // range the model declares.
        policy.how = timeout_policy::kind::round_up;
        policy.step = static_cast<int>(first);
    } else if (parts.size() == 3 && parts[0] == "clamp" && parse_int(parts[1], 1, 65535, first) &&
               parse_int(parts[2], first, 65535, second)) {
        // The second number was parsed with the first as its lower bound, so minimum never exceeds
        // maximum, which std::clamp requires. clamp:10:10 passes and clamp:10:5 is refused.
        policy.how = timeout_policy::kind::clamp;
        policy.minimum = static_cast<int>(first);
        policy.maximum = static_cast<int>(second);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool parse_options(const std::vector<std::string>& arguments, sim_options& options, std::string& error)
{
    std::size_t i = 0;
    // Remembers that the word was given, which its value cannot show: --options may repeat the
    // default or be 0.
    bool options_given = false;
    // Advances the shared index onto the value, so the loop's own step then moves past it. The
    // next argument is taken whatever it looks like, even when it starts with two dashes.
    auto value_of = [&](const std::string& name, std::string& value) {
        if (i + 1 >= arguments.size()) {
            error = name + " needs a value";
            return false;
        }
        value = arguments[++i];
        return true;
    };
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            // Steps over the separator so that it does not become the command's first word; a
            // later "--" belongs to the command.
            ++i;
            break;
        }
        // Matches only at the start of the argument. The first one without two leading dashes
        // begins the command, so options after it are the command's own.
        if (argument.rfind("--", 0) != 0) {
            break;
        }
        std::string value;
        long long number = 0;
        if (argument == "--live-sensors") {
            options.live_sensors = true;
        } else if (argument == "--moving") {
            options.moving_sensors = true;
        } else if (argument == "--fail-close") {
            options.watchdog.fail_close = true;
        } else if (argument == "--no-watchdog-sysfs") {
            options.watchdog_sysfs = false;
        } else if (argument == "--nowayout") {
            options.watchdog.nowayout = true;
        } else if (argument == "--timeout-untold") {
            options.watchdog.timeout_told = false;
        } else if (argument == "--hardware-running") {
            options.watchdog.hardware_running = true;
        } else if (argument == "--options-attribute") {
            options.watchdog.options_attribute = true;
        } else if (argument == "--legacy-node") {
            options.legacy_node = true;
        } else if (argument == "--probe") {
            options.probe = true;
        } else if (argument == "--help") {
            options.help = true;
            // Leaves before the final checks, so help works without a command. The caller has to
            // look at `help` before it relies on `command`.
            return true;
        } else if (!value_of(argument, value)) {
            // Divides the chain: options without a value must be tested above this call and those
            // with one below it, or a flag would swallow the argument after it. An unknown option
            // in last place is therefore reported as needing a value.
            return false;
        } else if (argument == "--fixture") {
            options.fixture_dir = value;
        } else if (argument == "--trace") {
            options.trace_path = value;
        } else if (argument == "--node") {
            if (value == "present") {
                options.node = node_presence::present;
            } else if (value == "missing") {
                options.node = node_presence::missing;
            } else if (value == "held") {
                options.node = node_presence::held;
            } else if (value == "held-by-init") {
                options.node = node_presence::held_by_init;
            } else if (value == "denied") {
                // Not a node_presence: the node stays as set and the model answers each open with
                // EACCES.
                options.watchdog.access_denied = true;
            } else {
                error = "--node takes present, missing, denied, held or held-by-init";
                return false;
            }
        } else if (argument == "--options" && parse_int(value, 0, 0xFFFFFFFFLL, number)) {
            // A number that fails to parse makes the condition false, and the chain then runs on
            // to its last branch, which reports it. The range ends at 32 bits, so the cast loses
            // nothing.
            options.watchdog.options = static_cast<std::uint32_t>(number);
            options_given = true;
        } else if (argument == "--identity") {
            options.watchdog.identity = value;
        } else if (argument == "--initial-timeout" && parse_int(value, 1, 65535, number)) {
            options.watchdog.initial_timeout = static_cast<int>(number);
        } else if (argument == "--timeout-policy") {
            if (!parse_policy(value, options.watchdog.policy)) {
                error = "--timeout-policy takes accept, accept:MAX, round:STEP, clamp:MIN:MAX, refuse, fixed or "
                        "fixed:ENOTTY";
                return false;
            }
        } else if (argument == "--fail-support") {
            for (const std::string& part : split(value, ',')) {
                if (!parse_int(part, 1, 1000000, number)) {
                    error = "--fail-support takes query numbers from 1 on";
                    return false;
                }
                // Numbers start at 1 because the model counts a query before looking it up: "2,4"
                // makes the second and fourth fail. Repeating the option adds to the set.
                options.watchdog.failing_support_queries.insert(static_cast<int>(number));
            }
        } else if (argument == "--open-timeout" && parse_int(value, 0, 65535, number)) {
            // With 0 the model never expires a watchdog that has run since before any open. The
            // value counts only together with --hardware-running.
            options.watchdog.open_timeout = static_cast<int>(number);
        } else if (argument == "--refuse-keepalive-from" && parse_int(value, 1, 1LL << 30, number)) {
            // Starts at 1, which refuses the very first keep-alive, since 0 means no refusal in
            // the model. The upper limit fits an int.
            options.watchdog.refuse_keepalives_from = static_cast<int>(number);
        } else if (argument != "--linger" || !parse_seconds(value, options.linger_seconds)) {
            // Reached by unknown names and by known ones whose value did not parse. A good
            // --linger makes the condition false, its seconds having been stored by parse_seconds
            // itself.
            error = "bad option or value: " + argument + " " + value;
            return false;
        }
    }
    // A driver that cannot set a timeout says so in its options, unless they are given.
    if (options.watchdog.policy.how == timeout_policy::kind::fixed && !options_given) {
        // Clears one bit and keeps the rest: 0x8180 becomes 0x8100. Done after the loop so that
        // --options counts whether it comes before or after the policy.
        options.watchdog.options &= ~static_cast<std::uint32_t>(WDIOF_SETTIMEOUT);
    }
    // The index may equal the argument count here, which gives an empty command.
    options.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    if (options.command.empty() && !options.probe) {
        error = "no command given";
        return false;
    }
    // Live sensors show the fixture directory itself, and moving the values rewrites the sensor
    // files, so both together would change the user's own fixture. This check applies to --probe
    // as well.
    if (options.live_sensors && (options.moving_sensors || options.fixture_dir.empty())) {
        error = "--live-sensors needs --fixture and cannot move the values";
        return false;
    }
    return true;
}

}  // namespace boardsim
