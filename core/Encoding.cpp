/*
 * Reads the byte order mark of a list file and converts its text between UTF-16 and UTF-8. Sniff
 * looks at the first bytes and may ask for more before it decides. Mark gives the bytes to write
 * again on save. The converters write into buffers the caller sizes beforehand: Utf8Room bytes for
 * decoding, twice the text's size for encoding.
 */
#include "core/Encoding.h"

#include <cstdint>
#include <cstring>

namespace encodings {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
constexpr std::string_view kUtf16BEMark = "\xFE\xFF";

std::uint32_t Unit(const unsigned char *p, bool bigEndian)
{
    // Two bytes make one code unit: 41 00 is 0x0041 little-endian but 0x4100 big-endian.
    return bigEndian ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}

char *PutUnit(char *out, std::uint32_t unit, bool bigEndian)
{
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    *out++ = bigEndian ? high : low;
    *out++ = bigEndian ? low : high;
    return out;
}

}  // namespace

std::optional<TEncoding> Sniff(std::string_view start, bool atEnd)
{
    // Whether start is, so far, the beginning of mark.
    const auto begins = [&](std::string_view mark) {
        // Only the shorter of the two lengths is compared, so an empty start begins every mark.
        return start.substr(0, mark.size()) == mark.substr(0, start.size());
    };
    // A partial UTF-8 mark waits for more bytes; at the end of the file it falls through and
    // becomes Bytes.
    if (start.size() < kUtf8Mark.size() && begins(kUtf8Mark) && !atEnd)
        return std::nullopt;
    if (start.substr(0, kUtf8Mark.size()) == kUtf8Mark)
        return TEncoding::Utf8;
    if (start.substr(0, 2) == kUtf16BEMark)
        return TEncoding::Utf16BE;
    if (begins(kUtf16LEMark)) {
        if (start.size() < 4 && !atEnd)
            return std::nullopt;  // FF FE 00 00 would be UTF-32
        if (start.size() >= 2)
            return start.substr(2, 2) == std::string_view("\0\0", 2) ? TEncoding::Bytes : TEncoding::Utf16LE;
    }
    // Reached with a single FE byte, or with nothing yet, which may still grow into a mark.
    if ((start.empty() || begins(kUtf16BEMark)) && !atEnd)
        return std::nullopt;
    return TEncoding::Bytes;
}

std::string_view Mark(TEncoding encoding)
{
    switch (encoding) {
    case TEncoding::Utf8:
        return kUtf8Mark;
    case TEncoding::Utf16LE:
        return kUtf16LEMark;
    case TEncoding::Utf16BE:
        return kUtf16BEMark;
    case TEncoding::Bytes:
        break;
    }
    return {};
}

bool IsUtf16(TEncoding encoding)
{
    return encoding == TEncoding::Utf16LE || encoding == TEncoding::Utf16BE;
}

std::size_t FindNulUnit(std::string_view data, std::size_t from)
{
    // A trailing odd byte is never read as a unit.
    const std::size_t end = data.size() & ~std::size_t{1};
    for (std::size_t at = from & ~std::size_t{1}; at < end; at += 2) {
        // Skip ahead to the next zero byte; a unit 0000 holds two.
        const void *zero = std::memchr(data.data() + at, '\0', end - at);
        if (!zero)
            return end;
        // The zero byte's offset is rounded down to its unit's start. For 41 00 00 42, the zero at
        // offset 1 gives unit 0, which is not 0000; the search resumes at 2, finds unit 00 42,
        // then stops at end 4.
        at = static_cast<std::size_t>(static_cast<const char *>(zero) - data.data()) & ~std::size_t{1};
        if (data[at] == '\0' && data[at + 1] == '\0')
            return at;
    }
    return end;
}

std::size_t Utf8Room(std::size_t size)
{
    // One 2-byte unit makes at most 3 UTF-8 bytes, and a 4-byte pair makes 4. So 10 bytes give
    // room for 16.
    return size / 2 * 3 + 1;
}

bool Utf16ToUtf8(std::string_view data, TEncoding encoding, char *out, std::size_t &written)
{
    if (data.size() % 2 != 0)
        return false;
    const bool bigEndian = encoding == TEncoding::Utf16BE;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    const auto *const end = p + data.size();
    char *const begin = out;
    while (p < end) {
        std::uint32_t c = Unit(p, bigEndian);
        p += 2;
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
        // A high surrogate must be followed by a low one; a low surrogate first, or a high one at
        // the end, fails.
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c >= 0xDC00 || p == end)
                return false;
            const std::uint32_t low = Unit(p, bigEndian);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            p += 2;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. It then shares the last two
            // continuation bytes with the 3-byte form.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        } else if (c >= 0x800) {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
        } else {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
            // The 2-byte form is complete here; the other forms fall through to write bits 6–11
            // and 0–5.
            continue;
        }
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    written = static_cast<std::size_t>(out - begin);
    return true;
}

std::size_t Utf8ToUtf16(std::string_view text, TEncoding encoding, char *out)
{
    const bool bigEndian = encoding == TEncoding::Utf16BE;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *const end = p + text.size();
    char *const begin = out;
    while (p < end) {
        std::uint32_t c = *p++;
        // The lead byte alone sets how many continuation bytes are read.
        if (c >= 0xF0) {
            c = ((c & 0x07) << 18) | ((std::uint32_t{p[0]} & 0x3F) << 12) | ((std::uint32_t{p[1]} & 0x3F) << 6) |
                (std::uint32_t{p[2]} & 0x3F);
            p += 3;
            // For U+1F600 the result is 0xF600, which splits into D800 + 0x3D = D83D and DC00 +
            // 0x200 = DE00.
            c -= 0x10000;
            out = PutUnit(out, 0xD800 + (c >> 10), bigEndian);
            out = PutUnit(out, 0xDC00 + (c & 0x3FF), bigEndian);
            continue;
        }
        if (c >= 0xE0) {
            c = ((c & 0x0F) << 12) | ((std::uint32_t{p[0]} & 0x3F) << 6) | (std::uint32_t{p[1]} & 0x3F);
            p += 2;
        } else if (c >= 0xC0) {
            c = ((c & 0x1F) << 6) | (std::uint32_t{p[0]} & 0x3F);
            p += 1;
        }
        out = PutUnit(out, c, bigEndian);
    }
    return static_cast<std::size_t>(out - begin);
}

bool IsValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
        // Skip plain ASCII eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            // Any byte with its high bit set ends the fast path.
            if (chunk & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        // E0 with a second byte of A0 or more, and F0 with 90 or more, exclude overlong forms. The
        // lead bytes C0, C1 and F5 and above fail below.
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;  // no overlong forms
            else if (c == 0xED)
                high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // The range check on the second byte also confirms it is a continuation byte, since 80 to
        // BF is the widest range allowed.
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if ((p[k] & 0xC0) != 0x80)
                return false;
        p += length;
    }
    return true;
}

}  // namespace encodings
