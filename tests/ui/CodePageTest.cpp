#include "ui/CodePage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// How 8-bit lines are shown: Windows-1252 everywhere but on Windows, where
// the system's code page decides. QUORVANE_CODE_PAGE names the code page the
// system in use should have (under Wine it follows the locale's name).

namespace {

std::string ExpectedCodePage()
{
    const char *page = std::getenv("QUORVANE_CODE_PAGE");
    return page ? page : "1252";
}

TEST(CodePage, Windows1252HasItsOwnLettersWhereLatin1HasControls)
{
    EXPECT_EQ(Windows1252Text("caf\xe9 \x93q\x94 \x80 \x85 \x96\x97 \x8a\x9a\x9f"),
              u"caf\u00e9 \u201cq\u201d \u20ac \u2026 \u2013\u2014 \u0160\u0161\u0178");
    // Its five undefined bytes stand for the control characters of their number.
    EXPECT_EQ(Windows1252Text("\x81\x8d\x8f\x90\x9d"), u"\u0081\u008d\u008f\u0090\u009d");
    EXPECT_EQ(Windows1252Text(std::string("a\0\x7f\xa0\xff", 5)), std::u16string(u"a\0\u007f\u00a0\u00ff", 5));
}

struct Sample {
    const char *codePage;
    const char *bytes;
    std::u16string shown;
};

TEST(CodePage, EightBitTextIsShownInTheSystemsCodePage)
{
    const Sample samples[] = {
        {"1252", "caf\xe9 \x80", u"caf\u00e9 \u20ac"},
        {"1251", "\xcf\xf0\xe8\xe2\xe5\xf2", u"\u041f\u0440\u0438\u0432\u0435\u0442"},  // Cyrillic
        {"1253", "\xe3\xe5\xe9\xdc", u"\u03b3\u03b5\u03b9\u03ac"},                      // Greek
    };
    const std::string expected = ExpectedCodePage();
    bool known = false;
    for (const Sample &sample : samples) {
        if (sample.codePage != expected)
            continue;
        known = true;
        EXPECT_EQ(EightBitText(sample.bytes), sample.shown) << "code page " << sample.codePage;
    }
    EXPECT_TRUE(known) << "no sample for code page " << expected;
}

}  // namespace
