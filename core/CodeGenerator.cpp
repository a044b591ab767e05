#include "core/CodeGenerator.h"

#include "core/SiteList.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kArrayPrefix = "brindells[";

std::string ArrayLine(int index, std::string_view site)
{
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
    (void)ec;
    const std::size_t digitCount = static_cast<std::size_t>(end - digits);

    std::string line;
    line.resize(kArrayPrefix.size() + digitCount + 4 + site.size());  // "]=\"" and the closing quote
    char *out = line.data();
    std::memcpy(out, kArrayPrefix.data(), kArrayPrefix.size());
    out += kArrayPrefix.size();
    std::memcpy(out, digits, digitCount);
    out += digitCount;
    *out++ = ']';
    *out++ = '=';
    *out++ = '"';
    if (!site.empty())
        std::memcpy(out, site.data(), site.size());
    out += site.size();
    *out = '"';
    return line;
}

}  // namespace

TGeneratedCode GenerateCode(const TSiteList &list)
{
    const int count = list.Count();
    TGeneratedCode code;
    code.ScriptLines.reserve(10 + static_cast<std::size_t>(count));
    code.ScriptLines.emplace_back("<!-- Put this part between the <head> and </head> tags -->");
    code.ScriptLines.emplace_back("<script>");
    code.ScriptLines.emplace_back("<!--");
    code.ScriptLines.emplace_back("var brindells=new Array()");
    for (int i = 0; i < count; ++i)
        code.ScriptLines.push_back(ArrayLine(i, list.Get(i)));
    code.ScriptLines.emplace_back("");
    code.ScriptLines.emplace_back("function brindell(){");
    code.ScriptLines.emplace_back("window.location=brindells[Math.floor(Math.random()*brindells.length)]");
    code.ScriptLines.emplace_back("}");
    code.ScriptLines.emplace_back("//-->");
    code.ScriptLines.emplace_back("</script>");

    code.LinkLines = {
        "Use the below code for the link",
        "<form>",
        "<p><input type=\"button\" name=\"B1\" value=\"Brindell >>\" onclick=\"brindell()\"></p> </form>",
        "",
        "Or you can use a regular link like this one",
        "<a href=\"javascript:brindell()\">Brindell</a>",
    };
    return code;
}

std::string JoinLines(const std::vector<std::string> &lines, std::string_view eol)
{
    std::size_t size = 0;
    for (const std::string &line : lines)
        size += line.size() + eol.size();
    std::string text;
    text.resize(size);
    char *out = text.data();
    for (const std::string &line : lines) {
        std::memcpy(out, line.data(), line.size());
        out += line.size();
        std::memcpy(out, eol.data(), eol.size());
        out += eol.size();
    }
    return text;
}
