// Journals for velnor-fleet's tests: entries in the journal's export format,
// as a board's upload carries them, written into journal files by
// systemd-journal-remote itself, in a directory of the test's.
#pragma once

#include "child_process.h"
#include "scratch_directory.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint64_t second = 1000000;
// 2026-01-01 00:00:00 UTC.
inline constexpr std::uint64_t start_usec = std::uint64_t{1767225600} * second;
inline constexpr const char* boot_one = "0123456789abcdef0123456789abcdef";
inline constexpr const char* boot_two = "fedcba9876543210fedcba9876543210";
inline constexpr const char* machine_one = "11111111111111111111111111111111";
inline constexpr const char* machine_two = "22222222222222222222222222222222";

// An alive line as the collector's journal holds it: journald strips the
// white space that ends a line, its CR LF and the space before.
std::string alive_message(const std::string& host, const char* label, double zone0, double vin);

// One entry of the journal's export format; `extra` holds more fields, each "NAME=value\n".
std::string exported(std::uint64_t usec, const std::string& host, const char* boot, const char* unit,
                     const std::string& message, const std::string& extra = "");

// A journal file DIRECTORY/NAME.journal, written by systemd-journal-remote from `export_text`.
bool write_journal(const scratch_directory& scratch, const std::string& directory, const std::string& name,
                   const std::string& export_text);

// Whether systemd-journal-remote is there to write them.
bool journal_remote_present();

child_result fleet_view(const std::vector<std::string>& arguments);

// An SVG's text with PLplot's character references (&#x62;) read back.
std::string svg_text(const std::string& drawn);
