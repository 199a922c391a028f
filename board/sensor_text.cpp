/*
 * Scans sensor text byte by byte, with all progress kept in the scan object, so a number or word
 * split between two chunks reads the same as a whole one. A caller starts a fresh scan, feeds
 * chunks until one call returns true or the input ends, and for an integer then asks for the
 * result. The parse functions do this for a single text.
 */
#include "sensor_text.h"

#include <limits>

namespace board {
namespace {

// The white space of the "C" locale, which is the only locale these programs use.
bool is_space(char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool is_digit(char byte)
{
    return byte >= '0' && byte <= '9';
}

// Largest magnitude a signed 32-bit integer can take: 2^31 for a negative value.
constexpr std::int64_t magnitude_limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

}  // namespace

bool scan_integer_chunk(integer_scan& scan, const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count && scan.at != integer_scan::stage::finished; ++i) {
        const char byte = bytes[i];
        switch (scan.at) {
        case integer_scan::stage::leading_space:
            if (is_space(byte)) {
                break;
            }
            if (byte == '+' || byte == '-') {
                scan.negative = byte == '-';
                scan.at = integer_scan::stage::after_sign;
                break;
            }
            [[fallthrough]];
        // A byte that is neither space nor sign is tested here in the same pass, so "45" needs no
        // sign. "- 5" finishes here without a digit and gives no reading.
        case integer_scan::stage::after_sign:
            if (!is_digit(byte)) {
                scan.at = integer_scan::stage::finished;
                break;
            }
            scan.at = integer_scan::stage::digits;
            [[fallthrough]];
        case integer_scan::stage::digits:
            if (!is_digit(byte)) {
                scan.at = integer_scan::stage::finished;
                break;
            }
            scan.any_digit = true;
            scan.magnitude = scan.magnitude * 10 + (byte - '0');
            // Checking after each digit keeps the magnitude at 2^31 or less before the next
            // multiplication, so the 64-bit value cannot overflow.
            if (scan.magnitude > magnitude_limit) {
                // No later digit can bring the value back into range.
                scan.out_of_range = true;
                scan.at = integer_scan::stage::finished;
            }
            break;
        case integer_scan::stage::finished:
            break;
        }
    }
    return scan.at == integer_scan::stage::finished;
}

sensor_reading integer_scan_result(const integer_scan& scan)
{
    if (!scan.any_digit || scan.out_of_range) {
        return {false, 0};
    }
    // The digit limit lets 2147483648 through for either sign; the range check below keeps it when
    // negative and rejects it when positive.
    const std::int64_t value = scan.negative ? -scan.magnitude : scan.magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return {false, 0};
    }
    return {true, static_cast<std::int32_t>(value)};
}

word_scan begin_word_scan(rail_name_field* field)
{
    field->text[0] = '\0';
    return word_scan{field};
}

bool scan_word_chunk(word_scan& scan, const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count && !scan.finished; ++i) {
        const char byte = bytes[i];
        if (is_space(byte)) {
            // Space before the word is skipped; space after it ends the scan.
            scan.finished = scan.length > 0;
            continue;
        }
        scan.field->text[scan.length++] = byte;
        // Terminating after each byte keeps the field a valid string wherever the input stops; at
        // 63 bytes the terminator takes the last place.
        scan.field->text[scan.length] = '\0';
        scan.finished = scan.length == rail_name_capacity;
    }
    return scan.finished;
}

sensor_reading parse_integer_text(const char* bytes, std::size_t count)
{
    integer_scan scan;
    // The result can be ignored: "45" with nothing after it never finishes, yet still reads as 45.
    scan_integer_chunk(scan, bytes, count);
    return integer_scan_result(scan);
}

void parse_word_text(const char* bytes, std::size_t count, rail_name_field* field)
{
    word_scan scan = begin_word_scan(field);
    scan_word_chunk(scan, bytes, count);
}

}  // namespace board
