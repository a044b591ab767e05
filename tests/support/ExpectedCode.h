#pragma once

// The code "Create" makes, as the tests expect it: written out once, in
// tests/support/expected-code.txt, apart from the generator.

#include "ExpectedCodeFile.h"

#include <string>
#include <string_view>
#include <vector>

namespace expected {

using Lines = std::vector<std::string>;

// The lines of a section ("[script]", "[links]") of the file, without the
// comments above the first.
inline Lines Section(std::string_view name)
{
    Lines lines;
    bool in = false;
    std::string_view rest = kExpectedCodeFile;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.front() == '[')
            in = line == name;
        else if (in)
            lines.emplace_back(line);
    }
    return lines;
}

// The array line of the site at index.
inline std::string ArrayLine(std::size_t index, std::string_view site)
{
    return "brindells[" + std::to_string(index) + "]=\"" + std::string(site) + "\"";
}

// The script's lines for sites (each given as its array line's bytes).
inline Lines ScriptLines(const Lines &sites)
{
    Lines lines;
    for (const std::string &line : Section("[script]")) {
        if (line != "{sites}") {
            lines.push_back(line);
            continue;
        }
        for (std::size_t i = 0; i < sites.size(); ++i)
            lines.push_back(ArrayLine(i, sites[i]));
    }
    return lines;
}

inline Lines LinkLines()
{
    return Section("[links]");
}

// Lines as the text areas hold them: each followed by a line feed.
inline std::string Text(const Lines &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + '\n';
    return text;
}

}  // namespace expected
