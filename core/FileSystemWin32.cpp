// The list file's file operations on Windows: the W functions only, with
// names converted from UTF-8, and the extended-length form for long names.

#include "core/FileSystem.h"

#include <windows.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace filesys {
namespace {

std::wstring Widen(const std::string &text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring &wide)
{
    if (wide.empty())
        return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

const std::wstring kLongPrefix = L"\\\\?\\";
const std::wstring kLongUncPrefix = L"\\\\?\\UNC\\";

// The name made absolute by the system's own rules.
std::wstring Absolute(const std::wstring &name)
{
    if (name.empty())
        return Absolute(L".");
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (size == 0)
            return name;
        if (size < full.size()) {
            full.resize(size);
            return full;
        }
        full.resize(size);
    }
}

// The name as the messages show it: without the extended-length prefix.
std::wstring Plain(const std::wstring &path)
{
    if (path.rfind(kLongUncPrefix, 0) == 0)
        return L"\\\\" + path.substr(kLongUncPrefix.size());
    if (path.rfind(kLongPrefix, 0) == 0)
        return path.substr(kLongPrefix.size());
    return path;
}

// The name as the W functions take it: absolute, and in the extended-length
// form where it is too long for the plain one (a folder's plain name must
// leave room for a file name of 12 characters).
std::wstring Long(const std::string &name)
{
    std::wstring full = Absolute(Widen(name));
    if (full.size() < MAX_PATH - 12 || full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
        return full;
    if (full.rfind(L"\\\\", 0) == 0)
        return kLongUncPrefix + full.substr(2);
    return kLongPrefix + full;
}

TError LastError()
{
    return static_cast<TError>(::GetLastError());
}

// Handles travel through the shared interface as integers.
HANDLE Win(THandle file)
{
    return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

THandle Ours(HANDLE file)
{
    return reinterpret_cast<THandle>(file);
}

std::wstring FolderOf(const std::wstring &path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool IsMissing(TError error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class TWin32FileSystem final : public TFileSystem {
public:
    std::string FullPath(const std::string &name) override { return Narrow(Plain(Absolute(Widen(name)))); }

    std::string SystemText(TError error) override
    {
        wchar_t text[256] = {};
        const DWORD size = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                            static_cast<DWORD>(error), 0, text, 256, nullptr);
        if (size == 0)
            return "Error " + std::to_string(error);
        return Narrow(std::wstring(text, size));
    }

    // Follows a symbolic link to the file it leads to, so that the link
    // stays a link. Only a name that does not exist is a new file.
    TError Resolve(const std::string &name, TTarget &target) override
    {
        const std::wstring path = Long(name);
        HANDLE file =
            ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const TError error = LastError();
            if (!IsMissing(error))
                return error;
            target = TTarget{Narrow(path), TKind::Missing};
            return 0;
        }
        TTarget found{Narrow(path), TKind::Other};
        if (::GetFileType(file) == FILE_TYPE_DISK) {
            BY_HANDLE_FILE_INFORMATION info{};
            if (!::GetFileInformationByHandle(file, &info)) {
                const TError error = LastError();
                ::CloseHandle(file);
                return error;
            }
            if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                found.Kind = TKind::Regular;
            found.Links = info.nNumberOfLinks;
            const DWORD attributes = ::GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                std::wstring final(MAX_PATH, L'\0');
                DWORD size = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                                         FILE_NAME_NORMALIZED);
                if (size >= final.size()) {
                    final.resize(size);
                    size = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                                       FILE_NAME_NORMALIZED);
                }
                if (size == 0 || size >= final.size()) {
                    const TError error = size == 0 ? LastError() : ERROR_FILENAME_EXCED_RANGE;
                    ::CloseHandle(file);
                    return error;
                }
                final.resize(size);
                found.Path = Narrow(final);
            }
        }
        ::CloseHandle(file);
        target = found;
        return 0;
    }

    // A read-only file and one held open by a program that shares no
    // writing are refused here, with the system's words for that.
    TError ProbeWritable(const TTarget &target) override
    {
        HANDLE file = ::CreateFileW(Widen(target.Path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return LastError();
        ::CloseHandle(file);
        return 0;
    }

    TError CreateTemp(const TTarget &target, THandle &file, std::string &tempName) override
    {
        static std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::GetCurrentProcessId()));
        const std::wstring folder = FolderOf(Widen(target.Path));
        for (int attempt = 0; attempt < 100; ++attempt) {
            wchar_t suffix[17];
            ::swprintf(suffix, 17, L"%016llx", static_cast<unsigned long long>(random()));
            const std::wstring name = folder + L"\\.quorvane-" + suffix;
            HANDLE handle =
                ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                file = Ours(handle);
                tempName = Narrow(name);
                return 0;
            }
            const TError error = LastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                return error;
        }
        return ERROR_FILE_EXISTS;
    }

    bool TakesNoNewFile(TError error) override { return error == ERROR_ACCESS_DENIED; }

    // ReplaceFileW gives the new file the old one's security descriptor,
    // attributes, streams and creation time; a new file gets the folder's.
    TError KeepAttributes(THandle, const TTarget &, bool &equal) override
    {
        equal = true;
        return 0;
    }

    // Temporary files are named from the start here.
    TError NameTemp(THandle, const TTarget &, std::string &) override { return ERROR_INVALID_FUNCTION; }

    TError Replace(const std::string &tempName, const TTarget &target) override
    {
        const std::wstring temp = Widen(tempName);
        const std::wstring path = Widen(target.Path);
        TError error = 0;
        // Virus scanners and indexers open new files for a moment.
        for (int attempt = 0; attempt < 10; ++attempt) {
            const BOOL done =
                target.Kind == TKind::Regular
                    ? ::ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                     nullptr)
                    : ::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            if (done)
                return 0;
            error = LastError();
            if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
                return error;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return error;
    }

    void Remove(const std::string &name) override { ::DeleteFileW(Widen(name).c_str()); }

    // MOVEFILE_WRITE_THROUGH and ReplaceFileW make the replace durable.
    void SyncFolder(const TTarget &) override {}

    TError OpenInPlace(const TTarget &target, THandle &file, TInPlace &how) override
    {
        const std::wstring path = Widen(target.Path);
        if (target.Kind == TKind::Other) {
            HANDLE handle =
                ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                return LastError();
            file = Ours(handle);
            how = TInPlace::Stream;
            return 0;
        }
        HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        how = TInPlace::ReadWrite;
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
            handle =
                ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            how = TInPlace::WriteOnly;
        }
        if (handle == INVALID_HANDLE_VALUE)
            return LastError();
        file = Ours(handle);
        return 0;
    }

    // Shared with other readers only: the open fails while another program
    // has the file open for writing.
    TError OpenForReading(const std::string &name, THandle &file, std::uint64_t &sizeHint) override
    {
        HANDLE handle = ::CreateFileW(Long(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return LastError();
        LARGE_INTEGER size{};
        sizeHint = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileSizeEx(handle, &size) && size.QuadPart > 0
                       ? static_cast<std::uint64_t>(size.QuadPart)
                       : 0;
        file = Ours(handle);
        return 0;
    }

    TError Read(THandle file, char *data, std::size_t size, std::size_t &got) override
    {
        DWORD n = 0;
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        if (!::ReadFile(Win(file), data, chunk, &n, nullptr)) {
            const TError error = LastError();
            if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF)
                return error;
            n = 0;
        }
        got = n;
        return 0;
    }

    TError Write(THandle file, const char *data, std::size_t size) override
    {
        while (size > 0) {
            const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            DWORD n = 0;
            if (!::WriteFile(Win(file), data, chunk, &n, nullptr))
                return LastError();
            if (n == 0)
                return ERROR_DISK_FULL;
            data += n;
            size -= n;
        }
        return 0;
    }

    TError Seek(THandle file, std::uint64_t offset) override
    {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        return ::SetFilePointerEx(Win(file), to, nullptr, FILE_BEGIN) ? 0 : LastError();
    }

    TError Truncate(THandle file, std::uint64_t size) override
    {
        if (const TError error = Seek(file, size))
            return error;
        return ::SetEndOfFile(Win(file)) ? 0 : LastError();
    }

    TError Sync(THandle file) override { return ::FlushFileBuffers(Win(file)) ? 0 : LastError(); }

    TError Close(THandle file) override { return ::CloseHandle(Win(file)) ? 0 : LastError(); }
};

}  // namespace

TFileSystem &PlatformFileSystem()
{
    static TWin32FileSystem fileSystem;
    return fileSystem;
}

}  // namespace filesys
