#include "alive_line_reader.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace board {
namespace {

// The longest number a field may hold: "%.1f" and "%.3f" of any reading the
// sweep takes is far shorter.
constexpr std::size_t number_capacity = 63;

// A cursor over the line: each step consumes what it read, or fails.
struct cursor {
    std::string_view rest;

    bool take(std::string_view literal)
    {
        if (rest.substr(0, literal.size()) != literal) {
            return false;
        }
        rest.remove_prefix(literal.size());
        return true;
    }

    bool take(char literal) { return take(std::string_view(&literal, 1)); }

    // A decimal integer as "%d" or "%lld" writes it, at least `width` bytes
    // wide (zero-padded by "%02d").
    template <typename Integer> bool integer(Integer* value, std::size_t width)
    {
        const char* first = rest.data();
        const char* last = rest.data() + rest.size();
        const auto [end, error] = std::from_chars(first, last, *value);
        if (error != std::errc() || static_cast<std::size_t>(end - first) < width) {
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(end - first));
        return true;
    }

    // The bytes up to `end`, which is consumed too.
    bool until(char end, std::string_view* field)
    {
        const std::size_t at = rest.find(end);
        if (at == std::string_view::npos) {
            return false;
        }
        *field = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        return true;
    }
};

// A number as printf's "%f" wrote it, "nan" and "-nan" included: all of
// `text`, nothing more or less.
// "%.1f" and "%.3f" as printf writes them, "-12.345": an optional sign,
// digits, a point and digits, fifteen digits at most. Their value is the
// digits as an integer over a power of ten, both exact in a double, so the
// one division rounds as strtod does. False for any other form, which
// strtod reads.
bool fixed_point(std::string_view text, double* value)
{
    static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    std::uint64_t digits = 0;
    std::size_t count = 0;
    std::size_t point = std::string_view::npos;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && point == std::string_view::npos && at > 0) {
            point = at;
        } else if (c >= '0' && c <= '9' && count < 15) {
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            ++count;
        } else {
            return false;
        }
    }
    const std::size_t decimals = point == std::string_view::npos ? 0 : text.size() - point - 1;
    if (point == std::string_view::npos || decimals == 0 || decimals >= std::size(powers_of_ten)) {
        return false;
    }
    const double magnitude = static_cast<double>(digits) / powers_of_ten[decimals];
    *value = negative ? -magnitude : magnitude;
    return true;
}

bool number(std::string_view text, double* value)
{
    if (text.empty() || text.size() > number_capacity) {
        return false;
    }
    if (fixed_point(text, value)) {
        return true;
    }
    char copy[number_capacity + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    char* end = nullptr;
    *value = std::strtod(copy, &end);
    return end == copy + text.size();
}

bool time_stamp(cursor& at, alive_record& record)
{
    return at.integer(&record.year, 1) && at.take('-') && at.integer(&record.month, 2) && at.take('-') &&
           at.integer(&record.day, 2) && at.take(' ') && at.integer(&record.hour, 2) && at.take(':') &&
           at.integer(&record.minute, 2) && at.take(':') && at.integer(&record.second, 2) && at.take(alive_label_gap);
}

// The host label is written unchanged, so it may hold "): " itself: the
// first "): " that a time stamp follows ends it.
bool host_and_time_stamp(cursor& at, alive_record& record)
{
    const std::string_view after_opening = at.rest;
    const std::string_view host_end = alive_host_end;
    for (std::size_t from = 0;;) {
        const std::size_t found = after_opening.find(host_end, from);
        if (found == std::string_view::npos) {
            return false;
        }
        cursor stamp{after_opening.substr(found + host_end.size())};
        if (time_stamp(stamp, record)) {
            record.host = after_opening.substr(0, found);
            at = stamp;
            return true;
        }
        from = found + 1;
    }
}

bool header_label(cursor& at, alive_record& record)
{
    if (at.take(supervisor_header_label)) {
        record.sender = alive_sender::supervisor;
        return true;
    }
    if (at.take(monitor_header_label)) {
        record.sender = alive_sender::monitor;
        return true;
    }
    return false;
}

// A rail field, "label:wattsW ": the label is a word's tail, which holds no
// white space but may hold the colon, so the watts follow the last one. The
// journal strips the white space that ends a line, so the last field may end
// at the line's end, without its space.
bool rail(cursor& at, alive_rail& rail_read, bool last)
{
    std::string_view field;
    if (!at.until(rail_end, &field)) {
        if (!last || at.rest.empty()) {
            return false;
        }
        field = at.rest;
        at.rest = {};
    }
    const std::size_t colon = field.rfind(rail_label_end);
    if (colon == std::string_view::npos || field.back() != rail_unit) {
        return false;
    }
    rail_read.label = field.substr(0, colon);
    return number(field.substr(colon + 1, field.size() - colon - 2), &rail_read.watts);
}

std::string_view without_line_end(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

alive_read read_alive_line(std::string_view line)
{
    alive_read result{alive_read_error::none, {}};
    alive_record& record = result.record;
    cursor at{without_line_end(line)};
    if (!at.take(alive_opening)) {
        result.error = alive_read_error::not_alive;
    } else if (!host_and_time_stamp(at, record)) {
        result.error = alive_read_error::time_stamp;
    } else if (!header_label(at, record)) {
        result.error = alive_read_error::header_label;
    } else {
        for (double& degrees : record.degrees) {
            std::string_view field;
            if (result.error == alive_read_error::none &&
                (!at.until(temperature_end, &field) || !number(field, &degrees))) {
                result.error = alive_read_error::temperature;
            }
        }
        for (std::size_t channel = 0; channel < power_channel_count; ++channel) {
            if (result.error == alive_read_error::none &&
                !rail(at, record.rails[channel], channel + 1 == power_channel_count)) {
                result.error = alive_read_error::rail;
            }
        }
        if (result.error == alive_read_error::none && !at.rest.empty()) {
            result.error = alive_read_error::trailing_bytes;
        }
    }
    return result;
}

const char* describe(alive_read_error error)
{
    switch (error) {
    case alive_read_error::none:
        return "an alive line";
    case alive_read_error::not_alive:
        return "not an alive line";
    case alive_read_error::time_stamp:
        return "an alive line without its time stamp";
    case alive_read_error::header_label:
        return "an alive line without a known header label";
    case alive_read_error::temperature:
        return "an alive line cut short or malformed in its temperatures";
    case alive_read_error::rail:
        return "an alive line cut short or malformed in its power rails";
    case alive_read_error::trailing_bytes:
        return "an alive line with bytes after its last rail";
    }
    return "an alive line";
}

}  // namespace board
