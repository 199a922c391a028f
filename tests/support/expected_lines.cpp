/*
 * Looks up lines by name in a text table and fills their "%s" places in order. The table is parsed
 * on the first request and kept for later ones. A missing name, a wrong number of values or an
 * unreadable table yields a text in angle brackets, so a comparison fails and shows why.
 */
#include "expected_lines.h"

#include <fstream>
#include <map>
#include <string_view>

namespace {

std::map<std::string, std::string> read_table()
{
    std::map<std::string, std::string> table;
    std::ifstream file(EXPECTED_LINES_TABLE);
    std::string line;
    // The entry that an indented line continues, or null after a blank line, a comment or a line
    // without ": ". Map elements stay in place, so later insertions leave the pointer valid.
    std::string* last = nullptr;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            last = nullptr;
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            const std::size_t start = line.find_first_not_of(" \t");
            if (last != nullptr && start != std::string::npos) {
                last->push_back(' ');
                last->append(std::string_view(line).substr(start));
            }
            continue;
        }
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            last = nullptr;
            continue;
        }
        // A name that appears twice keeps its last text.
        last = &table[line.substr(0, colon)];
        *last = line.substr(colon + 2);
    }
    return table;
}

}  // namespace

std::string expected_line_of(const std::string& name, const std::vector<std::string>& values)
{
    static const std::map<std::string, std::string> table = read_table();
    const auto found = table.find(name);
    if (found == table.end()) {
        return "<no line " + name + " in " + EXPECTED_LINES_TABLE + ">";
    }
    std::string line;
    std::size_t value = 0;
    const std::string& text = found->second;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Values go straight to the output, so a "%s" inside one is not filled again.
        if (text.compare(at, 2, "%s") == 0) {
            if (value == values.size()) {
                return "<line " + name + " has more places than " + std::to_string(values.size()) + " values>";
            }
            line += values[value++];
            ++at;
        } else {
            line += text[at];
        }
    }
    if (value != values.size()) {
        return "<line " + name + " has " + std::to_string(value) + " places for " + std::to_string(values.size()) +
               " values>";
    }
    return line;
}
