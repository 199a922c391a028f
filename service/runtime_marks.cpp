/*
 * Keeps small facts as files in the runtime directory: two marks whose mere existence is the
 * information, and one record that holds a line of text. All of them are created through one
 * helper, which makes the directory first. The record is written under a staging name and then
 * renamed over the old one, so a reader finds a whole line or the previous one. Reading it back
 * yields a value-initialised answer unless the line parses and belongs to the invocation asked
 * for.
 */
#include "runtime_marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace service {
namespace {

// Returns the descriptor, or -1 with open's errno, which take_last_reset_mark goes on to read.
// With O_NOFOLLOW a symbolic link as the last part of the path makes the open fail instead of
// being followed.
int create(const char* path, int flags)
{
    make_runtime_directory();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open(2)
    return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0644);
}

}  // namespace

void make_runtime_directory()
{
    ::mkdir(runtime_directory, 0755);
}

bool armed_this_boot()
{
    return ::access(armed_mark, F_OK) == 0;
}

void mark_armed()
{
    const int file = create(armed_mark, 0);
    if (file >= 0) {
        ::close(file);
    }
}

void forget_armed()
{
    ::unlink(armed_mark);
}

bool take_last_reset_mark()
{
    // O_EXCL makes the test and the creation one step, so of two racing callers only one gets a
    // descriptor.
    const int file = create(last_reset_mark, O_EXCL);
    if (file >= 0) {
        ::close(file);
        return true;
    }
    return errno != EEXIST;
}

namespace {

long long shown_or_none(const shown_number& number)
{
    // -1 stands for a number that was not shown, so the line has four fields in every case;
    // from_kept turns a negative value back into "not shown".
    return number.shown ? number.value : -1;
}

shown_number from_kept(long long value)
{
    return value >= 0 ? shown_number{true, value} : shown_number{};
}

}  // namespace

void keep_driver_answer(const char* invocation, const driver_answer& answer)
{
    // The limit of 64 characters keeps the word within the 72-byte buffer that kept_driver_answer
    // scans it into.
    if (invocation == nullptr || *invocation == '\0' || std::strlen(invocation) > 64) {
        return;
    }
    char line[160];
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
    const int length =
        std::snprintf(line, sizeof line, "%s %d %lld %lld\n", invocation, static_cast<int>(answer.result),
                      shown_or_none(answer.held), shown_or_none(answer.options));
    const char* const staged = "/run/velnor/driver-answer.new";
    ::unlink(staged);
    // O_EXCL needs the name free, hence the unlink of any leftover just before.
    const int file = create(staged, O_EXCL);
    if (file < 0) {
        return;
    }
    const bool written = length > 0 && ::write(file, line, static_cast<std::size_t>(length)) == length;
    ::close(file);
    if (!written || ::rename(staged, driver_answer_record) != 0) {
        ::unlink(staged);
    }
}

driver_answer kept_driver_answer(const char* invocation)
{
    driver_answer answer{};
    if (invocation == nullptr || *invocation == '\0') {
        return answer;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open(2)
    const int file = ::open(driver_answer_record, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        return answer;
    }
    char line[160];
    const ssize_t length = ::read(file, line, sizeof line - 1);
    ::close(file);
    if (length <= 0) {
        return answer;
    }
    line[length] = '\0';
    char kept[72];
    int result = 0;
    long long held = -1;
    long long options = -1;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg,cert-err34-c): the fields are checked
    if (std::sscanf(line, "%71s %d %lld %lld", kept, &result, &held, &options) != 4 ||
        std::strcmp(kept, invocation) != 0 || result <= static_cast<int>(driver_answer::outcome::not_asked) ||
        result > static_cast<int>(driver_answer::outcome::cannot_set)) {
        return answer;
    }
    // The range check above has let through only values after not_asked and up to cannot_set, so
    // the cast gives a real outcome.
    answer.result = static_cast<driver_answer::outcome>(result);
    answer.held = from_kept(held);
    answer.options = from_kept(options);
    return answer;
}

}  // namespace service
