#include "core/CodeGenerator.h"

#include "core/SiteList.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kArrayPrefix = "brindells[";
constexpr std::string_view kArraySuffix = "]=\"";  // and the closing quote after the site

constexpr std::string_view kScriptHead[] = {
    "<!-- Put this part between the <head> and </head> tags -->",
    "<script>",
    "<!--",
    "var brindells=new Array()",
};
constexpr std::string_view kScriptTail[] = {
    "",
    "function brindell(){",
    "window.location=brindells[Math.floor(Math.random()*brindells.length)]",
    "}",
    "//-->",
    "</script>",
};
constexpr std::string_view kLinkLines[] = {
    "Use the below code for the link",
    "<form>",
    "<p><input type=\"button\" name=\"B1\" value=\"Brindell >>\" onclick=\"brindell()\"></p> </form>",
    "",
    "Or you can use a regular link like this one",
    "<a href=\"javascript:brindell()\">Brindell</a>",
};

template <std::size_t N> std::size_t SizeOf(const std::string_view (&lines)[N])
{
    std::size_t size = 0;
    for (const std::string_view line : lines)
        size += line.size() + 1;
    return size;
}

// The number of decimal digits of every index below count, summed.
std::size_t DigitsBelow(std::size_t count)
{
    std::size_t digits = 0;
    for (std::size_t from = 0, to = 10, width = 1; from < count; from = to, to *= 10, ++width)
        digits += ((count < to ? count : to) - from) * width;
    return digits;
}

}  // namespace

// Writes a block's lines straight into its one buffer, whose size is known
// before the first byte is written: one pass, no copy afterwards. The start
// of an array line goes in one fixed-size move that may write a few bytes
// ahead, which the site then written over them replaces.
class TCodeWriter {
public:
    // Room past the end for a fixed-size copy that writes ahead of the text.
    static constexpr std::size_t kSlack = 32;

    TCodeWriter(TCodeLines &lines, std::size_t size) : Lines_(lines)
    {
        Lines_.Text_.reset(new char[size + kSlack]);  // not cleared: every byte is written below
        Lines_.Size_ = size;
        Out_ = Lines_.Text_.get();
    }

    template <std::size_t N> void Lines(const std::string_view (&lines)[N])
    {
        for (const std::string_view line : lines) {
            Put(line);
            EndLine();
        }
    }

    void Put(std::string_view text)
    {
        if (!text.empty())
            std::memcpy(Out_, text.data(), text.size());
        Out_ += text.size();
    }
    void Put(char c) { *Out_++ = c; }
    // size bytes of a kSlack-byte buffer, copied whole in one fixed move
    // (what lies past size is written over by what follows).
    void PutShort(const char (&text)[kSlack], std::size_t size)
    {
        std::memcpy(Out_, text, kSlack);
        Out_ += size;
    }
    void EndLine()
    {
        *Out_++ = '\n';
        ++Lines_.Count_;
    }

private:
    TCodeLines &Lines_;
    char *Out_;
};

std::string_view TCodeLines::TIterator::operator*() const
{
    const void *feed = std::memchr(At_, '\n', static_cast<std::size_t>(End_ - At_));
    return {At_, static_cast<std::size_t>(static_cast<const char *>(feed) - At_)};
}

TCodeLines::TIterator &TCodeLines::TIterator::operator++()
{
    At_ = static_cast<const char *>(std::memchr(At_, '\n', static_cast<std::size_t>(End_ - At_))) + 1;
    return *this;
}

TGeneratedCode GenerateCode(const TSiteList &list)
{
    const auto count = static_cast<std::size_t>(list.Count());
    std::size_t sites = 0;
    for (int i = 0; i < list.Count(); ++i)
        sites += list.Get(i).size();

    TGeneratedCode code;
    const std::size_t arrayLines = count * (kArrayPrefix.size() + kArraySuffix.size() + 2) + DigitsBelow(count) + sites;
    TCodeWriter script(code.ScriptLines, SizeOf(kScriptHead) + arrayLines + SizeOf(kScriptTail));
    script.Lines(kScriptHead);
    // The start of each array line, "brindells[<index>]=\"", kept whole and
    // its index counted up in place as the lines go, rather than made anew.
    char head[TCodeWriter::kSlack];
    std::memcpy(head, kArrayPrefix.data(), kArrayPrefix.size());
    std::size_t digits = 1;
    head[kArrayPrefix.size()] = '0';
    std::memcpy(head + kArrayPrefix.size() + digits, kArraySuffix.data(), kArraySuffix.size());
    for (std::size_t i = 0; i < count; ++i) {
        script.PutShort(head, kArrayPrefix.size() + digits + kArraySuffix.size());
        script.Put(list.Get(static_cast<int>(i)));
        script.Put('"');
        script.EndLine();
        // The next index: carried leftwards; all nines grow by a digit.
        char *const first = head + kArrayPrefix.size();
        char *at = first + digits - 1;
        while (at >= first && *at == '9')
            *at-- = '0';
        if (at >= first) {
            ++*at;
        } else {
            *first = '1';
            first[digits] = '0';
            ++digits;
            std::memcpy(first + digits, kArraySuffix.data(), kArraySuffix.size());
        }
    }
    script.Lines(kScriptTail);

    TCodeWriter links(code.LinkLines, SizeOf(kLinkLines));
    links.Lines(kLinkLines);
    return code;
}
