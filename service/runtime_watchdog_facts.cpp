/*
 * Works out which assignment of the runtime watchdog is in force by replaying the configuration in
 * order of precedence into one scan structure. Each matching assignment overwrites the one before,
 * so whatever is recorded last is the answer. The files go through begin_configuration_file and
 * then scan_configuration_line for each line; the kernel command line is scanned after them and so
 * wins over them. The result tells whether anything was set, whether it turns the watchdog on, and
 * where it came from.
 */
#include "runtime_watchdog_facts.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace service {
namespace {

// Ordered by precedence: the searches below stop at the first directory that has the file, so
// reordering these entries changes which file wins.
const char* const configuration_directories[] = {"/etc/systemd", "/run/systemd", "/usr/local/lib/systemd",
                                                 "/usr/lib/systemd"};
constexpr const char* kernel_command_line_source = "the kernel command line";

// `text` without the white space around it, in place.
char* trimmed(char* text)
{
    // The result can point past the start of the buffer, and the buffer itself is cut at the end:
    // "  a b \n" gives "a b". Text of white space only gives an empty string, since `end` never
    // moves before `text`.
    while (std::isspace(static_cast<unsigned char>(*text)) != 0) {
        ++text;
    }
    char* end = text + std::strlen(text);
    while (end > text && std::isspace(static_cast<unsigned char>(end[-1])) != 0) {
        --end;
    }
    *end = '\0';
    return text;
}

// Replaces all that an earlier assignment left, including turned_on, so a later "off" cancels an
// earlier "30s".
void record(runtime_watchdog_scan& scan, const char* source, const char* value)
{
    scan.set = true;
    // Compares addresses, not text: it holds only when the caller passes the constant itself, as
    // scan_kernel_command_line does.
    scan.on_kernel_command_line = source == kernel_command_line_source;
    scan.turned_on = turns_runtime_watchdog_on(value);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(scan.path, sizeof scan.path, "%s", source);
}

void scan_file(runtime_watchdog_scan& scan, const char* path)
{
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return;
    }
    // Must come before the first line, so that the section state of the previous file does not
    // carry over.
    begin_configuration_file(scan, path);
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        scan_configuration_line(scan, line);
    }
    std::fclose(file);
}

struct drop_in_names {
    char names[64][NAME_MAX + 1];
    unsigned count;
};

bool is_drop_in(const char* name)
{
    const std::size_t length = std::strlen(name);
    // The name needs something before the suffix: "a.conf" has 6 characters and passes, while
    // ".conf" fails both on its length and on its leading dot.
    return length > 5 && name[0] != '.' && std::strcmp(name + length - 5, ".conf") == 0;
}

// Every drop-in's name, once, sorted: systemd reads them in that order, one
// in an earlier directory over the same name in a later one.
void collect_drop_in_names(drop_in_names& found)
{
    for (const char* directory : configuration_directories) {
        char path[PATH_MAX];
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::snprintf(path, sizeof path, "%s/system.conf.d", directory);
        DIR* listing = ::opendir(path);
        if (listing == nullptr) {
            continue;
        }
        // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
        while (const dirent* entry = ::readdir(listing)) {
            // Once 64 names are held the others are passed over, which keeps the write at
            // found.count inside the array.
            if (!is_drop_in(entry->d_name) || found.count == 64) {
                continue;
            }
            // A name found in several directories is kept once; find_runtime_watchdog_setting
            // later decides which directory's copy is read.
            bool known = false;
            for (unsigned i = 0; i < found.count && !known; ++i) {
                known = std::strcmp(found.names[i], entry->d_name) == 0;
            }
            if (!known) {
                // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
                std::snprintf(found.names[found.count++], NAME_MAX + 1, "%s", entry->d_name);
            }
        }
        ::closedir(listing);
    }
    // A few names: insertion sort.
    for (unsigned i = 1; i < found.count; ++i) {
        // Moves names[i] down until its left neighbour is not greater. With "10-a", "30-c",
        // "20-b", the last is swapped once with "30-c" and stops at "10-a".
        for (unsigned j = i; j > 0 && std::strcmp(found.names[j - 1], found.names[j]) > 0; --j) {
            char swapped[NAME_MAX + 1];
            std::memcpy(swapped, found.names[j], sizeof swapped);
            std::memcpy(found.names[j], found.names[j - 1], sizeof swapped);
            std::memcpy(found.names[j - 1], swapped, sizeof swapped);
        }
    }
}

}  // namespace

bool turns_runtime_watchdog_on(const char* value)
{
    // Empty, off, and zero in any unit ("0", "0s", "0min") leave it off;
    // "default" and any other time turn it on.
    if (std::strcmp(value, "off") == 0) {
        return false;
    }
    // Skips leading zeros, then asks whether only a unit is left. "0min" leaves "min", all
    // letters, so it is off. "05" leaves "5", which is no letter, so it is on. "default" has no
    // leading zero and is not empty, so `zero` is false and it is on.
    const char* rest = value + std::strspn(value, "0");
    const bool zero = rest != value || *value == '\0';
    return !(zero && std::strspn(rest, "abcdefghijklmnopqrstuvwxyz") == std::strlen(rest));
}

void begin_configuration_file(runtime_watchdog_scan& scan, const char* path)
{
    scan.in_manager_section = false;
    // Only the pointer is kept, so `path` must stay valid while this file's lines are scanned;
    // record copies the text out when an assignment matches.
    scan.current_path = path;
}

void scan_configuration_line(runtime_watchdog_scan& scan, const char* line)
{
    char copy[1024];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    std::snprintf(copy, sizeof copy, "%s", line);
    char* text = trimmed(copy);
    if (*text == '#' || *text == ';' || *text == '\0') {
        return;
    }
    if (*text == '[') {
        // Any other section header clears the flag, so the same key under another section is not
        // counted.
        scan.in_manager_section = std::strcmp(text, "[Manager]") == 0;
        return;
    }
    char* equals = std::strchr(text, '=');
    if (!scan.in_manager_section || equals == nullptr) {
        return;
    }
    *equals = '\0';
    // Both sides of the first '=' are trimmed, so "RuntimeWatchdogSec = 30" matches with the value
    // "30".
    if (std::strcmp(trimmed(text), "RuntimeWatchdogSec") == 0) {
        record(scan, scan.current_path, trimmed(equals + 1));
    }
}

void scan_kernel_command_line(runtime_watchdog_scan& scan, const char* command_line)
{
    const char* const key = "systemd.watchdog_sec=";
    const std::size_t key_length = std::strlen(key);
    for (const char* word = command_line; *word != '\0';) {
        // After trailing white space `word` stands on the final NUL: the length is 0, nothing
        // matches, and the loop ends.
        word += std::strspn(word, " \t\n");
        const std::size_t length = std::strcspn(word, " \t\n");
        if (length >= key_length && std::strncmp(word, key, key_length) == 0) {
            char value[64];
            // A value longer than 63 characters is cut to fit, leaving a byte for the NUL. Where
            // the key appears more than once, the last one stands.
            const std::size_t value_length =
                length - key_length < sizeof value - 1 ? length - key_length : sizeof value - 1;
            std::memcpy(value, word + key_length, value_length);
            value[value_length] = '\0';
            record(scan, kernel_command_line_source, value);
        }
        word += length;
    }
}

runtime_watchdog_scan find_runtime_watchdog_setting()
{
    runtime_watchdog_scan scan{};
    for (const char* directory : configuration_directories) {
        char path[PATH_MAX];
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
        std::snprintf(path, sizeof path, "%s/system.conf", directory);
        if (::access(path, F_OK) == 0) {
            scan_file(scan, path);
            // Only the first system.conf found counts; those in later directories are not merged
            // with it.
            break;
        }
    }
    drop_in_names found{};
    collect_drop_in_names(found);
    // The outer loop follows the sorted names and the inner one the directories, so "10-x.conf" in
    // /run/systemd is read before "20-y.conf" in /etc/systemd, while for one shared name
    // /etc/systemd wins.
    for (unsigned i = 0; i < found.count; ++i) {
        for (const char* directory : configuration_directories) {
            char path[PATH_MAX];
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
            std::snprintf(path, sizeof path, "%s/system.conf.d/%s", directory, found.names[i]);
            if (::access(path, F_OK) == 0) {
                scan_file(scan, path);
                break;
            }
        }
    }
    // Read last because record lets the latest assignment win.
    std::FILE* command_line = std::fopen("/proc/cmdline", "re");
    if (command_line != nullptr) {
        char text[4096];
        if (std::fgets(text, sizeof text, command_line) != nullptr) {
            scan_kernel_command_line(scan, text);
        }
        std::fclose(command_line);
    }
    return scan;
}

}  // namespace service
