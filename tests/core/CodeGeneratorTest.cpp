/*
 * Checks GenerateCode against a TSiteList. The script lines are the fixed lines from
 * expected::ScriptLines, with one brindells array line per entry inserted before the first empty
 * line. The link lines equal expected::LinkLines whatever the list holds. Entries are copied into
 * the quotes byte for byte, with no escaping.
 */
#include "core/CodeGenerator.h"
#include "ExpectedCode.h"
#include "core/SiteList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The link lines do not depend on the entries in any case here, so they are computed once.
const Strings kLinkLines = expected::LinkLines();

Strings LinesOf(const TCodeLines &lines)
{
    return Strings(lines.begin(), lines.end());
}

// The script whose array lines are those given.
Strings Script(const Strings &arrayLines)
{
    Strings lines = expected::ScriptLines({});
    // The array lines go in before the first empty line. If there is none, find returns end and
    // they are appended. With no array lines, the fixed lines come back unchanged.
    const auto tail = std::find(lines.begin(), lines.end(), "");
    lines.insert(tail, arrayLines.begin(), arrayLines.end());
    return lines;
}

TEST(CodeGenerator, OneSite)
{
    TSiteList list;
    list.Add("http://a.example/");
    const TGeneratedCode code = GenerateCode(list);
    EXPECT_EQ(LinesOf(code.ScriptLines), Script({"brindells[0]=\"http://a.example/\""}));
    EXPECT_EQ(LinesOf(code.LinkLines), kLinkLines);
}

TEST(CodeGenerator, EntriesAreCopiedUnescapedIncludingQuotesEmptyAndDuplicates)
{
    TSiteList list;
    // Quotes, a backslash and angle brackets appear raw in the expected lines. Empty and duplicate
    // entries each keep their own index.
    for (const char *site : {"a\"b\\c<d>", "", " x ", "dup", "dup", "caf\xe9"})
        list.Add(site);
    const TGeneratedCode code = GenerateCode(list);
    EXPECT_EQ(LinesOf(code.ScriptLines),
              Script({"brindells[0]=\"a\"b\\c<d>\"", "brindells[1]=\"\"", "brindells[2]=\" x \"",
                      "brindells[3]=\"dup\"", "brindells[4]=\"dup\"", "brindells[5]=\"caf\xe9\""}));
    EXPECT_EQ(LinesOf(code.LinkLines), kLinkLines);
}

TEST(CodeGenerator, IndicesAreDecimalAndTheLineCountIsTenPlusN)
{
    TSiteList list;
    for (int i = 0; i < 1001; ++i)
        list.Add("s" + std::to_string(i));
    const TGeneratedCode code = GenerateCode(list);
    // 1011 is the 1001 entries plus 10 fixed lines. The index 4 + i below shows that four fixed
    // lines come before the array.
    ASSERT_EQ(code.ScriptLines.size(), 1011u);
    const Strings script = LinesOf(code.ScriptLines);
    ASSERT_EQ(script.size(), 1011u);
    // The pairs 9/10, 99/100 and 999/1000 cross a change in digit count, which shows the indices
    // are plain decimal with no padding.
    for (const int i : {0, 9, 10, 11, 99, 100, 999, 1000})
        EXPECT_EQ(script[4 + static_cast<std::size_t>(i)],
                  "brindells[" + std::to_string(i) + "]=\"s" + std::to_string(i) + "\"");
    EXPECT_EQ(code.LinkLines.size(), 6u);
}

TEST(CodeGenerator, EmptyListGivesTheFixedLinesOnly)
{
    EXPECT_EQ(LinesOf(GenerateCode(TSiteList()).ScriptLines), Script({}));
}

// The text the windows show: every line followed by a line feed.
TEST(CodeGenerator, TextIsEveryLineFollowedByALineFeed)
{
    TSiteList list;
    list.Add("a");
    list.Add("");
    const TGeneratedCode code = GenerateCode(list);
    std::string script;
    for (const std::string &line : Script({"brindells[0]=\"a\"", "brindells[1]=\"\""}))
        script += line + "\n";
    // Text ends every line with a line feed, the last one included. The empty entry still gives
    // its own line.
    EXPECT_EQ(code.ScriptLines.Text(), script);
    std::string links;
    for (const std::string &line : kLinkLines)
        links += line + "\n";
    EXPECT_EQ(code.LinkLines.Text(), links);
}

}  // namespace
