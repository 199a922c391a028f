/*
 * Checks the single line written for a watchdog's option word. Each case passes a word to the
 * writer through a captured stream and compares the exact bytes, line end included. One group
 * covers the eight words with a single low bit set, the other the words that combine bits, have
 * none, or reach above the low byte.
 */
#include "capability_report.h"

#include "memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct report_case {
    std::uint32_t options;
    const char* expected;
};

class capability_report : public ::testing::TestWithParam<report_case> {};

// The low byte is compared as a value, not tested bit by bit: 0x80 selects a message, but 0x81,
// with two flags set, matches none and falls back to the number.
TEST_P(capability_report, is_one_line_chosen_by_the_whole_low_byte)
{
    const report_case& c = GetParam();
    EXPECT_EQ(captured_output([&c](std::FILE* out) { supervisor::write_capability_report(out, c.options); }),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(single_flags, capability_report,
                         ::testing::Values(report_case{0x01, "Last error ? Reset due to CPU overheat \r\n"},
                                           report_case{0x02, "Last error ? Fan failed \r\n"},
                                           report_case{0x04, "Last error ? External relay 1 \r\n"},
                                           report_case{0x08, "Last error ? External relay 2 \r\n"},
                                           report_case{0x10, "Last error ? Power bad/power fault \r\n"},
                                           report_case{0x20, "Last error ? Card previously reset the CPU \r\n"},
                                           report_case{0x40, "Last error ? Power over voltage \r\n"},
                                           report_case{0x80, "Last error ? Set timeout (in seconds) \r\n"}));

// The low byte only makes the choice; the fallback prints the full word. So 0x100, whose low byte
// is 0, prints 256, and 0x8181 prints 33153. Read as signed 32-bit, 0xFFFFFFFF becomes -1.
INSTANTIATE_TEST_SUITE_P(other_words, capability_report,
                         ::testing::Values(
                             // bits above the low byte never take part in the choice
                             report_case{0x180, "Last error ? Set timeout (in seconds) \r\n"},
                             report_case{0x80000080, "Last error ? Set timeout (in seconds) \r\n"},
                             report_case{0x8180, "Last error ? Set timeout (in seconds) \r\n"},
                             // otherwise the whole word, as a signed number
                             report_case{0, "Last error ?Code: 0 \r\n"},
                             report_case{0x81, "Last error ?Code: 129 \r\n"},
                             report_case{0x100, "Last error ?Code: 256 \r\n"},
                             report_case{0x8180 | 0x01, "Last error ?Code: 33153 \r\n"},
                             report_case{0x80000000, "Last error ?Code: -2147483648 \r\n"},
                             report_case{0xFFFFFFFF, "Last error ?Code: -1 \r\n"}));

}  // namespace
