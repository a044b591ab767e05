#pragma once

// The encodings in which a list file's text may come. A list file is bytes; one
// that begins with a byte order mark, as Windows editors write them, is read
// in the encoding its mark names, and a list keeps that encoding for its next save.

#include <cstddef>
#include <optional>
#include <string_view>

enum class TEncoding : unsigned char {
    Bytes,    // no mark: the bytes as they are
    Utf8,     // UTF-8 after its mark, EF BB BF; the bytes after it as they are
    Utf16LE,  // UTF-16, little-endian, after its mark FF FE
    Utf16BE,  // UTF-16, big-endian, after its mark FE FF
};

namespace encodings {

// The encoding that a file's first bytes name, or nothing while too few of them
// have been read to tell (atEnd: the file has no more). FF FE 00 00 is
// UTF-32's mark, no encoding of ours: it is bytes.
std::optional<TEncoding> Sniff(std::string_view start, bool atEnd);

// An encoding's mark; empty for Bytes.
std::string_view Mark(TEncoding encoding);

bool IsUtf16(TEncoding encoding);

// The offset in data of the first UTF-16 code unit 0000 at or after from,
// counting units from the start of data; data.size() (rounded down to a
// whole unit) if there is none.
std::size_t FindNulUnit(std::string_view data, std::size_t from);

// The most bytes of UTF-8 that size bytes of UTF-16 make.
std::size_t Utf8Room(std::size_t size);

// Decodes UTF-16 (after its mark) into UTF-8 at out, which has Utf8Room
// bytes; false where the data is no valid UTF-16: an odd length or a
// surrogate without its pair.
bool Utf16ToUtf8(std::string_view data, TEncoding encoding, char *out, std::size_t &written);

// Encodes well-formed UTF-8 as UTF-16 at out, which has twice text's size;
// returns the bytes written.
std::size_t Utf8ToUtf16(std::string_view text, TEncoding encoding, char *out);

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);

}  // namespace encodings
