// Fuzzes reading and writing list files, checking properties, not only
// crashes: the entries hold no CR, LF or NUL; they equal what a plain reader
// written here from the line rules gives; and saving what was loaded and
// loading it again gives the same entries.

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
    Check(entries == ReferenceLines(data, size), "the entries are the reference reader's lines");

    list.SaveToFile(output);
    std::string expected;
    for (const std::string &entry : entries)
        expected += entry + "\r\n";
    std::ifstream saved(output, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    Check(bytes == expected, "the saved file is each entry followed by CR LF");

    TSiteList again;
    again.LoadFromFile(output);
    Check(Entries(again) == entries, "saving and loading again gives the same entries");
    return 0;
}
