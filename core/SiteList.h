#pragma once

#include "core/Encoding.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The ordered list of site addresses, with at most one selected entry.
//
// Entries are bytes, kept exactly as added or loaded. They are stored back to
// back in one buffer, with the start of each entry in a table of offsets, so
// a list of a million sites costs little more than its text.
class TSiteList {
public:
    TSiteList();
    ~TSiteList();
    TSiteList(const TSiteList &other);
    TSiteList &operator=(const TSiteList &other);
    TSiteList(TSiteList &&other) noexcept;
    TSiteList &operator=(TSiteList &&other) noexcept;

    // Appends text as the new last entry; the selection is unchanged.
    // Throws std::invalid_argument if text holds CR, LF or NUL.
    void Add(std::string_view text);
    // Throws std::invalid_argument, as Add would, if text cannot be an entry.
    static void CheckEntry(std::string_view text);
    // Removes the selected entry, if any; afterwards nothing is selected.
    void DeleteSelected();
    // Removes every entry; nothing is selected.
    void Clear();

    int Count() const;
    // The entry at index; valid until the list changes.
    // Throws std::out_of_range for an index outside 0..Count()-1.
    std::string_view Get(int index) const;

    // -1 when nothing is selected.
    int SelectedIndex() const;
    // Throws std::out_of_range for an index outside -1..Count()-1.
    void SetSelectedIndex(int index);

    // The list file (ListFile.h; defined in ListFile.cpp): one entry per
    // line, each line ended by CR LF. A file that begins with a byte order
    // mark is read in the encoding it names, and the list is saved in the encoding
    // of the file it was loaded from. Errors are raised as EFCreateError,
    // EFOpenError or EWriteError.
    void SaveToFile(const std::string &fileName) const;
    void LoadFromFile(const std::string &fileName);
    // The encoding of the file the list was loaded from (Bytes for a new list).
    TEncoding Encoding() const { return Encoding_; }

private:
    // Takes ownership of a malloc'd buffer holding size bytes of file data and
    // makes its lines, from offset start to the first NUL, the entries,
    // cutting them out in place.
    void AdoptLines(char *data, std::size_t start, std::size_t size);
    void Reserve(std::size_t bytes);

    char *Data_ = nullptr;                // entries back to back, no separators
    std::size_t Size_ = 0;                // bytes in use
    std::size_t Capacity_ = 0;            // bytes allocated
    std::vector<std::size_t> Starts_{0};  // Count()+1 offsets; entry i is [Starts_[i], Starts_[i+1])
    int Selected_ = -1;
    TEncoding Encoding_ = TEncoding::Bytes;  // the encoding of the file the list was loaded from
};
