/*
 * The Windows side of TestUtil.h gives tests a scratch folder, whole-file reads and writes,
 * existence checks, hard links and folder listings. Every path goes through Widen, and most
 * helpers also go through LongName before reaching the W functions. TempDir draws a random folder
 * name under the temporary folder, and its destructor removes the tree with RemoveTree.
 */
#pragma once

// The Windows side of TestUtil.h: the same helpers on the W functions, so
// that UTF-8 names reach the file system as they are.

#include "core/FileSystemWin32.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace testutil {

using filesys::win32::Narrow;
using filesys::win32::Widen;

// The extended-length form, so that helpers work with long names too.
inline std::wstring LongName(const std::string &path)
{
    const std::wstring wide = Widen(path);
    return wide.rfind(L"\\\\", 0) == 0 ? wide : L"\\\\?\\" + wide;
}

inline void RemoveTree(const std::wstring &path)
{
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // Skipping these keeps the recursion from climbing to the parent or looping on the
            // folder itself.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Subfolders are emptied first, since RemoveDirectoryW below only removes an empty
            // folder.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                ::DeleteFileW(child.c_str());
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(path.c_str());
}

// A fresh folder in the user's temporary folder, removed with everything in
// it at the end.
class TempDir {
public:
    TempDir()
    {
        wchar_t base[MAX_PATH + 1];
        const DWORD size = ::GetTempPathW(MAX_PATH + 1, base);
        std::wstring folder(base, size);
        // The trailing backslash is dropped so that the join below adds exactly one.
        if (!folder.empty() && folder.back() == L'\\')
            folder.pop_back();
        std::mt19937 random(std::random_device{}());
        // CreateDirectoryW fails on a name that exists, so a clash just draws again; after 100
        // failures the test aborts.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::wstring name = folder + L"\\quorvane-test-" + std::to_wstring(random());
            if (::CreateDirectoryW(name.c_str(), nullptr)) {
                Path_ = Narrow(name);
                return;
            }
        }
        std::abort();
    }
    ~TempDir() { RemoveTree(LongName(Path_)); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return Path_; }
    std::string operator/(const std::string &name) const { return Path_ + "\\" + name; }

private:
    std::string Path_;
};

inline std::string ReadFile(const std::string &path)
{
    std::string bytes;
    HANDLE file = ::CreateFileW(LongName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that cannot be opened reads as empty, the same as an empty file.
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD n = 0;
    // Reading stops at the end of the file, where ReadFile succeeds with zero bytes, or on a
    // failure.
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.append(buffer, n);
    ::CloseHandle(file);
    return bytes;
}

inline void WriteFile(const std::string &path, const std::string &bytes)
{
    // CREATE_ALWAYS truncates an existing file, and share mode 0 makes the open fail while another
    // handle holds it; any failure aborts.
    HANDLE file =
        ::CreateFileW(LongName(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        std::abort();
    DWORD n = 0;
    // With no bytes, the write is skipped and an empty file is left.
    if (!bytes.empty() && !::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
        std::abort();
    ::CloseHandle(file);
}

inline bool Exists(const std::string &path)
{
    return ::GetFileAttributesW(LongName(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives the file at existing a second name.
inline bool HardLink(const std::string &existing, const std::string &name)
{
    // CreateHardLinkW takes the new name first and the existing file second.
    return ::CreateHardLinkW(LongName(name).c_str(), LongName(existing).c_str(), nullptr);
}

inline std::vector<std::string> FolderEntries(const std::string &path)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((LongName(path) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(Narrow(name));
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    // Sorting makes the result independent of the order the file system returns names in.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testutil
