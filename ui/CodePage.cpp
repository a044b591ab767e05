/*
 * Decodes Windows-1252 one byte to one UTF-16 unit, so the output is always as long as the input:
 * bytes below 0x80 and from 0xA0 up keep their value, as in Latin-1, and only 0x80 to 0x9F go
 * through the table.
 */
#include "ui/CodePage.h"

namespace {

// Windows-1252's bytes 80 to 9F.
constexpr char16_t kHigh[32] = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

}  // namespace

std::u16string Windows1252Text(std::string_view bytes)
{
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Byte 0x85 takes kHigh[0x85 - 0x80], entry 5, while byte 0xE9 stays U+00E9.
        text[i] = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char16_t>(c);
    }
    return text;
}
