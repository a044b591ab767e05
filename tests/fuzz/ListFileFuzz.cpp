// Fuzzes reading and writing list files, checking properties, not only
// crashes: the entries hold no CR, LF or NUL; they equal what a plain reader
// written here from the line rules and the byte order marks gives; the saved
// file is the entries in the loaded file's form; and saving what was loaded
// and loading it again gives the same entries.

#include "core/SiteList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The line rules, one byte at a time: the data ends at the first NUL; CR LF,
// a lone CR and a lone LF each end a line; the last line needs no end.
Lines ReferenceLines(const std::uint8_t *data, std::size_t size)
{
    std::size_t end = 0;
    while (end < size && data[end] != 0)
        ++end;
    Lines lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < end && data[i + 1] == '\n')
                ++i;
        } else {
            line += c;
            open = true;
        }
    }
    if (open)
        lines.push_back(line);
    return lines;
}

// What a file's byte order mark makes of it, one code unit at a time: its
// form (0 none, 8 UTF-8, 'l' and 'b' UTF-16) and the text the line rules
// then take, as UTF-8.
struct Decoded {
    char form = 0;
    std::string text;
};

void PutUtf8(std::string &out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 up to its first unit 0000; false where it is none.
bool DecodeUtf16(const std::uint8_t *data, std::size_t size, bool big, std::string &out)
{
    std::size_t i = 0;
    const auto unit = [&](std::size_t at) -> std::uint32_t {
        return big ? (data[at] << 8) | data[at + 1] : (data[at + 1] << 8) | data[at];
    };
    while (i + 2 <= size) {
        const std::uint32_t c = unit(i);
        i += 2;
        if (c == 0)
            return true;
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 2 > size)
                return false;
            const std::uint32_t low = unit(i);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            i += 2;
            PutUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        } else {
            PutUtf8(out, c);
        }
    }
    return i == size;
}

Decoded Decode(const std::uint8_t *data, std::size_t size)
{
    Decoded d;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        d.form = 8;
        d.text.assign(reinterpret_cast<const char *>(data) + 3, size - 3);
        return d;
    }
    const bool little = size >= 2 && data[0] == 0xFF && data[1] == 0xFE && !(size >= 4 && !data[2] && !data[3]);
    const bool big = size >= 2 && data[0] == 0xFE && data[1] == 0xFF;
    if ((little || big) && DecodeUtf16(data + 2, size - 2, big, d.text)) {
        d.form = big ? 'b' : 'l';
        return d;
    }
    d.text.assign(reinterpret_cast<const char *>(data), size);
    return d;
}

Lines Entries(const TSiteList &list)
{
    Lines entries;
    for (int i = 0; i < list.Count(); ++i)
        entries.emplace_back(list.Get(i));
    return entries;
}

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

const std::string &Folder()
{
    static const std::string folder = [] {
        // Memory-backed where there is one: the save flushes to disk.
        std::string name = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/qv-fuzz-XXXXXX");
        if (!mkdtemp(name.data()))
            std::abort();
        return name;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input = Folder() + "/input";
    const std::string output = Folder() + "/output";
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }

    TSiteList list;
    list.Add("before");
    list.SetSelectedIndex(0);
    list.LoadFromFile(input);
    const Lines entries = Entries(list);
    Check(list.SelectedIndex() == -1, "nothing is selected after a load");
    for (const std::string &entry : entries)
        Check(entry.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, "no entry holds CR, LF or NUL");
    const Decoded decoded = Decode(data, size);
    Check(entries == ReferenceLines(reinterpret_cast<const std::uint8_t *>(decoded.text.data()), decoded.text.size()),
          "the entries are the reference reader's lines");

    list.SaveToFile(output);
    std::string expected;
    for (const std::string &entry : entries)
        expected += entry + "\r\n";
    std::ifstream saved(output, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    // Bytes whose first entry begins as a mark does (a file that is no
    // UTF-16 but starts FF FE or FE FF) are saved as they are, and are
    // read as marked text when they are that.
    if (decoded.form == 0) {
        Check(bytes == expected, "the saved file is each entry followed by CR LF");
        if (Decode(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()).form != 0)
            return 0;
    } else {
        const Decoded written = Decode(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        Check(written.form == decoded.form, "the saved file has the loaded file's form");
        Check(written.text == expected, "the saved file is each entry followed by CR LF, in that form");
    }

    TSiteList again;
    again.LoadFromFile(output);
    Check(Entries(again) == entries, "saving and loading again gives the same entries");
    return 0;
}
