/*
 * Launches a command under the board simulator and turns the trace it leaves into events that
 * tests can filter. run_on_board builds the argument list, waits for the process to finish, then
 * parses board.trace from the same scratch directory. events and program_requests select from the
 * parsed list and keep its order. Other helpers probe whether the simulator runs at all and take
 * apart the text that the supervisor prints.
 */
#include "simulated_board.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

std::vector<std::string> board_arguments(const scratch_directory& scratch, const std::vector<std::string>& options,
                                         const std::vector<std::string>& command)
{
    std::vector<std::string> arguments{"--trace", scratch.file("board.trace")};
    // Only a separate "--fixture" element counts as naming one; a joined "--fixture=DIR" would
    // still get the nominal pair added.
    if (std::find(options.begin(), options.end(), "--fixture") == options.end()) {
        arguments.insert(arguments.end(), {"--fixture", NOMINAL_FIXTURE_DIR});
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.emplace_back("--");
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

board_run run_on_board(const scratch_directory& scratch, const std::vector<std::string>& options,
                       const std::vector<std::string>& command, const child_environment& environment,
                       std::chrono::milliseconds limit)
{
    board_run run;
    run.process = run_to_exit(BOARDSIM_PATH, board_arguments(scratch, options, command), environment, limit);
    // Read only once run_to_exit has returned, when the simulator has ended or been killed.
    run.trace = read_trace(scratch.file("board.trace"));
    return run;
}

std::vector<std::string> supervisor_command(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{VELNOR_INI_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<trace_event> read_trace(const std::string& path)
{
    std::vector<trace_event> trace;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        trace_event event;
        fields >> event.seconds;
        fields >> std::ws;
        std::getline(fields, event.what);
        // The pid is optional and is cut off the text. "0.5 pid=42 open result=0" gives seconds
        // 0.5, pid 42 and what "open result=0": the space is at index 6, so two digits are taken
        // and seven characters erased. Without the prefix, pid stays 0.
        if (event.what.rfind("pid=", 0) == 0) {
            const std::size_t space = event.what.find(' ');
            event.pid = std::stoi(event.what.substr(4, space - 4));
            event.what.erase(0, space + 1);
        }
        trace.push_back(event);
    }
    return trace;
}

std::vector<trace_event> events(const std::vector<trace_event>& trace, const std::string& prefix)
{
    std::vector<trace_event> found;
    for (const trace_event& event : trace) {
        if (event.what.rfind(prefix, 0) == 0) {
            found.push_back(event);
        }
    }
    return found;
}

std::vector<trace_event> program_requests(const std::vector<trace_event>& trace)
{
    static const std::set<std::string> kinds{"open", "read", "write", "ioctl", "flush"};
    std::vector<trace_event> found;
    for (const trace_event& event : trace) {
        // The whole first word must match, so a longer word that merely begins with "open" is not
        // counted.
        if (kinds.contains(event.what.substr(0, event.what.find(' ')))) {
            found.push_back(event);
        }
    }
    return found;
}

const std::optional<std::string>& simulator_unavailable()
{
    // A static local, so the probe process runs once and later calls reuse its answer.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        const child_result probe = run_to_exit(BOARDSIM_PATH, {"--probe"}, {}, std::chrono::seconds(20));
        if (probe.exited && probe.exit_status == 0) {
            return std::nullopt;
        }
        return probe.standard_error.empty() ? std::string("boardsim --probe failed") : probe.standard_error;
    }();
    return reason;
}

std::string regex_quoted(const std::string& text)
{
    // In the replacement, $& is the matched character, so "a.b" becomes "a\.b".
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

std::optional<std::string> alive_stamp(const std::string& line, const std::string& host, const std::string& sensors)
{
    // The length test comes first because the subtraction after it is unsigned and would wrap on a
    // short line.
    if (line.size() < sensors.size() || line.compare(line.size() - sensors.size(), sensors.size(), sensors) != 0) {
        return std::nullopt;
    }
    const std::string header = line.substr(0, line.size() - sensors.size());
    // Compiled once per host: long runs check a hundred thousand lines.
    static thread_local std::map<std::string, std::regex> patterns;
    // The host alone is enough as key, since the sensor text is compared before the pattern is
    // used.
    auto found = patterns.find(host);
    if (found == patterns.end()) {
        found = patterns
                    .emplace(host,
                             std::regex("alive\\(" + regex_quoted(host) + R"(\): (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  )"))
                    .first;
    }
    std::smatch match;
    if (!std::regex_match(header, match, found->second)) {
        return std::nullopt;
    }
    return match[1].str();
}

bool simulator_required()
{
    const char* value = std::getenv("VELNOR_REQUIRE_SIMULATOR");
    return value != nullptr && std::string(value) == "1";
}

std::vector<std::string> split_lines(const std::string& text, const std::string& terminator)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splitting "a\r\nb" at "\r\n" gives "a\r\n" and "b"; empty text gives no lines. The
    // terminator must not be empty, or `start` would never advance.
    while (start < text.size()) {
        const std::size_t end = text.find(terminator, start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + terminator.size() - start));
        start = end + terminator.size();
    }
    return lines;
}

std::string copy_of_nominal_fixture(const scratch_directory& scratch, const std::string& name)
{
    std::string copy = scratch.file(name);
    // The name should be new in `scratch`: no overwrite option is given, so a file already there
    // makes the copy throw.
    std::filesystem::copy(NOMINAL_FIXTURE_DIR, copy, std::filesystem::copy_options::recursive);
    return copy;
}
