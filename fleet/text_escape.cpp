/*
 * Walks the text one UTF-8 sequence at a time and writes straight to the stream. The sequence at
 * the front is measured and validated, then either copied whole, replaced, or, when it is a single
 * byte, offered to a callback that may write an escape instead. The two public writers differ only
 * in that callback. Nothing is returned, so a failed write shows only in the stream's error state.
 */
#include "text_escape.h"

#include <cstdint>

namespace fleet {
namespace {

// The length of the UTF-8 sequence at the start of `text`, or 0 where it is not one.
std::size_t utf8_length(std::string_view text)
{
    const auto byte = [&text](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    // Read without a size check, so the text must not be empty; the loop in write_escaped
    // guarantees that.
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and the loop below relies on this test
    // to stay in bounds.
    if (text.size() < length) {
        return 0;
    }
    // The shift leaves the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four. For c3 a9 this gives 3, and the loop makes it (3 << 6) | 0x29 = 0xe9.
    std::uint32_t point = lead & (0x7f >> length);
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xc0) != 0x80) {
            return 0;
        }
        point = (point << 6) | (byte(at) & 0x3f);
    }
    // Overlong forms, UTF-16's surrogates and what lies past Unicode are not UTF-8.
    if (point < least || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) {
        return 0;
    }
    return length;
}

template <typename Escape> void write_escaped(std::FILE* out, std::string_view text, Escape escape)
{
    while (!text.empty()) {
        const std::size_t length = utf8_length(text);
        if (length == 0) {
            std::fputs("\xef\xbf\xbd", out);
            // Dropping one byte, not the presumed sequence, keeps a valid character that follows a
            // bad lead byte. A truncated e2 82 therefore becomes two replacement characters.
            text.remove_prefix(1);
            continue;
        }
        // A true result means the callback has already written the replacement, so the byte is
        // only skipped.
        if (length == 1 && escape(text[0])) {
            text.remove_prefix(1);
            continue;
        }
        std::fwrite(text.data(), 1, length, out);
        text.remove_prefix(length);
    }
}

}  // namespace

void write_json_text(std::FILE* out, std::string_view text)
{
    write_escaped(out, text, [out](char c) {
        switch (c) {
        case '"':
            std::fputs("\\\"", out);
            return true;
        case '\\':
            std::fputs("\\\\", out);
            return true;
        case '\n':
            std::fputs("\\n", out);
            return true;
        case '\r':
            std::fputs("\\r", out);
            return true;
        case '\t':
            std::fputs("\\t", out);
            return true;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                std::fprintf(out, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                return true;
            }
            return false;
        }
    });
}

void write_label_text(std::FILE* out, std::string_view text)
{
    write_escaped(out, text, [out](char c) {
        switch (c) {
        case '"':
            std::fputs("\\\"", out);
            return true;
        case '\\':
            std::fputs("\\\\", out);
            return true;
        case '\n':
            std::fputs("\\n", out);
            return true;
        default:
            return false;
        }
    });
}

}  // namespace fleet
