/*
 * Builds the watchdog's attribute directory under a simulated /sys root and keeps its changing
 * files in step with the model. `make_watchdog_class` comes first, since it sets the directory
 * that later writes go to; `publish_watchdog_state` then runs after requests that may change the
 * state. The strings in `watchdog_class` hold the text last handed to each changing file, so an
 * unchanged value costs no file access.
 */
#include "watchdog_sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace boardsim {
namespace {

// Written beside the attribute and renamed over it, so that a reader sees the
// old value or the new one, never a part.
bool write_attribute(const std::string& directory, const char* name, const std::string& text, mode_t mode)
{
    const std::string path = directory + "/" + name;
    // Staged in the same directory because a rename cannot cross filesystems.
    const std::string staged = directory + "/." + name;
    const int file = ::open(staged.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
    if (file < 0) {
        return false;
    }
    const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The close comes first so that the descriptor is released even after a short write; the
    // rename runs only if both succeeded, so a failure leaves the old attribute in place.
    return ::close(file) == 0 && written && ::rename(staged.c_str(), path.c_str()) == 0;
}

// `shown` takes the new text before the write is tried, so after a failure it no longer matches
// the file and the caller must clear it. Empty means unknown: each text ends in a newline and so
// never equals it.
bool update(const std::string& directory, const char* name, std::string& shown, const std::string& text)
{
    if (shown == text) {
        return true;
    }
    shown = text;
    return write_attribute(directory, name, text, 0444);
}

std::string number_line(long long value)
{
    return std::to_string(value) + "\n";
}

std::string hex_line(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x\n", value);
    return text;
}

}  // namespace

bool make_watchdog_class(const std::string& sys_root, const watchdog_config& config, const watchdog_state& state,
                         watchdog_class& made, std::string& error)
{
    namespace fs = std::filesystem;
    const std::string device = "devices/virtual/watchdog/watchdog0";
    made.directory = sys_root + "/" + device;
    std::error_code failure;
    for (const std::string& directory : {made.directory, sys_root + "/class/watchdog", sys_root + "/dev/char"}) {
        fs::create_directories(directory, failure);
        if (failure) {
            error = "cannot make " + directory + ": " + failure.message();
            return false;
        }
    }
    // Link targets are relative to the link's own directory, so they resolve wherever `sys_root`
    // lies. A link that already exists is an error, so the tree must be new.
    fs::create_directory_symlink("../../" + device, sys_root + "/class/watchdog/watchdog0", failure);
    if (!failure) {
        fs::create_directory_symlink("../../" + device, sys_root + "/dev/char/0:0", failure);
    }
    if (!failure) {
        // Four steps up, through watchdog, virtual and devices, reach `sys_root` from inside
        // watchdog0.
        fs::create_directory_symlink("../../../../class/watchdog", made.directory + "/subsystem", failure);
    }
    if (failure) {
        error = "cannot link the watchdog's class directory: " + failure.message();
        return false;
    }
    // The identity as the core shows it: the record's 32 bytes, up to the first NUL.
    std::string identity = config.identity.substr(0, 32);
    // Without a NUL, `find` gives `npos` and the minimum keeps the whole size: "Software Watchdog"
    // stays at 17 characters.
    identity.resize(std::min(identity.size(), identity.find('\0')));
    const timeout_range range = declared_timeout_range(config);
    const struct {
        const char* name;
        std::string text;
        mode_t mode;
    } fixed[] = {
        {"identity", identity + "\n", 0444},
        {"bootstatus", number_line(boot_status), 0444},
        {"min_timeout", number_line(range.minimum), 0444},
        {"max_timeout", number_line(range.maximum), 0444},
        {"nowayout", number_line(config.nowayout ? 1 : 0), 0644},
        {"pretimeout_governor", "noop\n", 0644},
        {"pretimeout_available_governors", "noop\n", 0444},
        {"dev", "0:0\n", 0444},
        {"uevent", "MAJOR=0\nMINOR=0\nDEVNAME=watchdog0\n", 0644},
    };
    for (const auto& attribute : fixed) {
        const bool always = std::strcmp(attribute.name, "dev") == 0 || std::strcmp(attribute.name, "uevent") == 0;
        if (!made.attributes && !always) {
            continue;
        }
        if (!write_attribute(made.directory, attribute.name, attribute.text, attribute.mode)) {
            error = "cannot write " + made.directory + "/" + attribute.name + ": " + std::strerror(errno);
            return false;
        }
    }
    if (made.attributes && config.options_attribute &&
        !write_attribute(made.directory, "options", hex_line(config.options), 0444)) {
        error = "cannot write " + made.directory + "/options: " + std::strerror(errno);
        return false;
    }
    if (made.attributes) {
        publish_watchdog_state(made, state);
    }
    return true;
}

// If only the timeout goes from 60 to 30, `update` writes "30\n" to that file and returns early
// for the other three.
void publish_watchdog_state(watchdog_class& made, const watchdog_state& state)
{
    // A failed write leaves the old value; the next change tries again.
    if (!update(made.directory, "state", made.state, state.running ? "active\n" : "inactive\n") ||
        !update(made.directory, "status", made.status, hex_line(watchdog_status_word(state))) ||
        !update(made.directory, "timeout", made.timeout, number_line(state.timeout)) ||
        !update(made.directory, "pretimeout", made.pretimeout, number_line(state.pretimeout))) {
        // The chain stops at the first failure, so which files are current is not tracked;
        // clearing all four makes the next call write each again.
        made.state.clear();
        made.status.clear();
        made.timeout.clear();
        made.pretimeout.clear();
    }
}

}  // namespace boardsim
