// What the boards send, written into JSON strings and OpenMetrics labels:
// escaped as each format asks, and what is not UTF-8 made U+FFFD, so that
// a board's odd byte never makes the whole output unreadable.

#include "memory_stream.h"
#include "text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct escape_case {
    std::string text;
    std::string json;
    std::string label;
};

TEST(fleet_text, is_escaped_for_json_and_for_labels)
{
    const escape_case cases[] = {
        {"node-7", "node-7", "node-7"},
        {R"(a"b\c)", R"(a\"b\\c)", R"(a\"b\\c)"},
        {"line\nnext\ttab\r", R"(line\nnext\ttab\r)", "line\\nnext\ttab\r"},
        {std::string("nul\0bell\a", 9), "nul\\u0000bell\\u0007", std::string("nul\0bell\a", 9)},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        // A lone continuation byte, a cut sequence, an overlong slash, a surrogate.
        {"a\x80z", "a\xef\xbf\xbdz", "a\xef\xbf\xbdz"},
        {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd", "a\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const escape_case& c : cases) {
        EXPECT_EQ(captured_output([&c](std::FILE* out) { fleet::write_json_text(out, c.text); }), c.json) << c.text;
        EXPECT_EQ(captured_output([&c](std::FILE* out) { fleet::write_label_text(out, c.text); }), c.label) << c.text;
    }
}

}  // namespace
