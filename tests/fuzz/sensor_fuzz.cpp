// Coverage-guided fuzzing of what turns sensor-file contents into readings,
// readings into the alive line's fields, and a received line back into its
// record. Every reading is checked against an independent reading of the same
// rules, every field against its shape, every line written against its reading.

#include "alive_line.h"
#include "alive_line_reader.h"
#include "sensor_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Feeds each fuzz input to the integer and word parsers and compares the results with the plain
// reference versions here. The integer is parsed whole and again in two chunks, which must agree.
// The parsed reading and name then go through the field writers, whose output is captured in
// memory and checked for shape. Any mismatch aborts the process, which the fuzzer reports as a
// crash with its input.
bool is_space(char byte)
{
    // The range from tab to carriage return also covers newline, vertical tab and form feed,
    // whatever the locale.
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// "%d" read the slow, obvious way: white space, a sign, then digits.
board::sensor_reading reference_integer(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    long long value = 0;
    bool digits = false;
    // Stops at the first other byte, so "42abc" reads as 42, while "+-5" has no digits after its
    // one sign and is invalid.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        digits = true;
        value = value * 10 + (text[at] - '0');
        // Leaving here keeps long digit runs from overflowing value. The bound is one above the
        // largest int32 because the sign is not yet applied: "-2147483648" is valid, and
        // "2147483648" is refused by the check below.
        if (value > 2147483648LL) {
            return {false, 0};
        }
    }
    value = negative ? -value : value;
    if (!digits || value > 2147483647LL || value < -2147483648LL) {
        return {false, 0};
    }
    return {true, static_cast<std::int32_t>(value)};
}

std::string reference_word(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    std::string word;
    // Longer words are cut at the capacity; text of white space alone gives an empty word.
    while (at < text.size() && !is_space(text[at]) && word.size() < board::rail_name_capacity) {
        word += text[at++];
    }
    return word;
}

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and get their data
// through argument.
std::string written(void (*write)(std::FILE*, const void*), const void* argument)
{
    char buffer[256] = {};
    std::FILE* stream = fmemopen(buffer, sizeof buffer, "w");
    require(stream != nullptr);
    write(stream, argument);
    // Closing flushes the stream, so it must come before the buffer is read.
    std::fclose(stream);
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Readings: whole, and in two chunks split where the first byte says.
    const board::sensor_reading whole = board::parse_integer_text(text.data(), text.size());
    const board::sensor_reading expected = reference_integer(text);
    require(whole.valid == expected.valid && (!whole.valid || whole.value == expected.value));
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    board::integer_scan scan;
    if (!board::scan_integer_chunk(scan, text.data(), cut)) {
        board::scan_integer_chunk(scan, text.data() + cut, text.size() - cut);
    }
    const board::sensor_reading split = board::integer_scan_result(scan);
    require(split.valid == whole.valid && split.value == whole.value);

    board::rail_name_field name{};
    board::parse_word_text(text.data(), text.size(), &name);
    const std::string word = reference_word(text);
    require(std::memcmp(name.text, word.data(), word.size()) == 0 && name.text[word.size()] == '\0');

    const std::string temperature = written(
        [](std::FILE* out, const void* reading) {
            board::write_temperature_field(out, *static_cast<const board::sensor_reading*>(reading));
        },
        &whole);
    require(!temperature.empty() && temperature.back() == ',');
    struct rail_argument {
        const board::rail_name_field* name;
        board::sensor_reading power;
    } const rail{&name, whole};
    const std::string field = written(
        [](std::FILE* out, const void* argument) {
            const auto* rail_field = static_cast<const rail_argument*>(argument);
            board::write_rail_field(out, *rail_field->name, rail_field->power);
        },
        &rail);
    require(field.size() >= 3 && field.compare(field.size() - 2, 2, "W ") == 0);
    const std::string label = board::rail_label(name);
    require(field.compare(0, label.size() + 1, label + ":") == 0);

    // The bytes as a line a collector received: read without a fault, and
    // what the record points at lies within them.
    const board::alive_read received = board::read_alive_line(text);
    if (received.error == board::alive_read_error::none) {
        const char* host = received.record.host.data();
        require(host >= text.data() && host + received.record.host.size() <= text.data() + text.size());
    }
    // A line written with these fields, the word as its host, reads back whole.
    const std::string host = name.text;
    std::string line =
        std::string(board::alive_opening) + host + "): 2024-03-05 07:08:09  " + board::monitor_header_label;
    for (std::size_t zone = 0; zone < board::thermal_zone_count; ++zone) {
        line += temperature;
    }
    for (std::size_t channel = 0; channel < board::power_channel_count; ++channel) {
        line += field;
    }
    line += board::alive_line_end;
    const board::alive_read back = board::read_alive_line(line);
    require(back.error == board::alive_read_error::none && back.record.host == host &&
            back.record.rails[2].label == label);
    return 0;
}
