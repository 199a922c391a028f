/*
 * Turns made-up log entries into journal files on disk and runs the fleet program to its exit.
 * Text from exported, whose message can come from alive_message, goes through write_journal to the
 * journal-remote program, so journal_remote_present needs to hold first. svg_text then decodes
 * character references in drawn output so it can be compared as plain text.
 */
#include "fleet_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

std::string alive_message(const std::string& host, const char* label, double zone0, double vin)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "alive(%s): 2026-01-01 00:00:00  %s%.1f,44.5,43.2,41.0,-0.0,46.0,VIN:%.3fW CPU:0.567W GPU:0.000W",
                  host.c_str(), label, zone0, vin);
    return text;
}

// extra goes in verbatim, so each field in it must end with its own newline; the closing blank
// line ends the entry.
std::string exported(std::uint64_t usec, const std::string& host, const char* boot, const char* unit,
                     const std::string& message, const std::string& extra)
{
    return "__REALTIME_TIMESTAMP=" + std::to_string(usec) +
           "\n__MONOTONIC_TIMESTAMP=" + std::to_string(usec % 1000000000) + "\n_BOOT_ID=" + boot +
           "\n_HOSTNAME=" + host + "\n_SYSTEMD_UNIT=" + unit + "\n" + extra + "MESSAGE=" + message + "\n\n";
}

bool write_journal(const scratch_directory& scratch, const std::string& directory, const std::string& name,
                   const std::string& export_text)
{
    const std::string source = scratch.write_file(name + ".export", export_text);
    // The result is ignored, so a directory that already exists is simply reused.
    mkdir(scratch.file(directory).c_str(), 0755);
    const child_result written = run_to_exit(
        JOURNAL_REMOTE_PATH, {"--output=" + scratch.file(directory + "/" + name + ".journal"), source}, {}, 60s);
    return written.exited && written.exit_status == 0;
}

bool journal_remote_present()
{
    return access(JOURNAL_REMOTE_PATH, X_OK) == 0;
}

child_result fleet_view(const std::vector<std::string>& arguments)
{
    return run_to_exit(VELNOR_FLEET_PATH, arguments, {}, 60s);
}

std::string svg_text(const std::string& drawn)
{
    std::string text;
    for (std::size_t at = 0; at < drawn.size();) {
        if (drawn.compare(at, 3, "&#x") == 0) {
            const std::size_t end = drawn.find(';', at);
            if (end != std::string::npos) {
                // For "&#x2e;" at 0, end is 5, so the two digits "2e" become a full stop.
                text += static_cast<char>(std::stoi(drawn.substr(at + 3, end - at - 3), nullptr, 16));
                at = end + 1;
                continue;
            }
        }
        text += drawn[at++];
    }
    return text;
}
