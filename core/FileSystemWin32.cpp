// The list file's file operations on Windows: the W functions only, with
// names converted from UTF-8, and the extended-length form for long names.

#include "core/FileSystemWin32.h"

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <utility>

namespace filesys {

namespace win32 {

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

}  // namespace win32

namespace {

using win32::Narrow;
using win32::Widen;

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

// The last call's error; a sharing violation is the file in use.
TError LastError()
{
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION ? kInUse : static_cast<TError>(error);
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

// The path a handle reached, reparse points followed.
TError FinalPath(HANDLE file, std::wstring &path)
{
    std::wstring final(MAX_PATH, L'\0');
    DWORD size =
        ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (size >= final.size()) {
        final.resize(size);
        size = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    }
    if (size == 0)
        return LastError();
    if (size >= final.size())
        return ERROR_FILENAME_EXCED_RANGE;
    final.resize(size);
    path = std::move(final);
    return 0;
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

bool Exists(const std::wstring &path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The last call's failure as a refusal, which names its reason.
TResult RefusedNow()
{
    return Refused(LastError());
}

// The one rule of what a failure of a replace's step means: where the
// system denies access (a folder that takes no new file), the target is
// written in place instead, as any program writing to it would; anything
// else fails the save. A replace the system refuses fails it too: a file
// that may not be replaced is one that may not be written.
TResult InPlaceOrFail(TError error)
{
    return error == ERROR_ACCESS_DENIED ? InPlace(TInPlaceReason::FolderClosed) : Refused(error);
}

// How a save holds the file it replaces or writes: other programs may read
// it meanwhile (they see the old text whole: the new one goes to a new
// file) and the replace may move it away (ReplaceFileW opens it sharing
// all, for reading and deleting); nobody may write it or open it with
// sharing that lets the save write.
constexpr DWORD kShareWhileSaving = FILE_SHARE_READ | FILE_SHARE_DELETE;

// A name in folder for a file of the save's own.
std::wstring TempName(const std::wstring &folder)
{
    static std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::GetCurrentProcessId()));
    wchar_t suffix[17];
    ::swprintf(suffix, 17, L"%016llx", static_cast<unsigned long long>(random()));
    return folder + L"\\.quorvane-" + suffix;
}

// Virus scanners and indexers open new files for a moment: a call that
// meets one is tried again, up to ten times in half a second.
template <typename Call> BOOL Retried(Call call)
{
    for (int attempt = 0;; ++attempt) {
        if (call())
            return TRUE;
        const DWORD error = ::GetLastError();
        if (attempt == 9 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::SetLastError(error);
    }
}

// A save's target on Windows: the file a name leads to, reparse points
// (symbolic links) followed, so that a link stays a link; an existing file
// on a disk is held open from the start of the save to its end.
class TWin32Target final : public TTarget {
public:
    TWin32Target(std::wstring path, bool exists, bool regular, TInPlaceReason why, HANDLE held, bool readable)
        : Path_(std::move(path)), Exists_(exists), Regular_(regular), Why_(why), Held_(held), Readable_(readable)
    {
    }

    ~TWin32Target() override
    {
        Drop();
        Release();
    }

    TResult Create(THandle &file) override
    {
        if (Exists_ && Why_ != TInPlaceReason::None)
            return InPlace(Why_);
        const std::wstring folder = FolderOf(Path_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::wstring name = TempName(folder);
            HANDLE handle =
                ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                file = Ours(handle);
                NewFile_ = file;
                Temp_ = std::move(name);
                return kDone;
            }
            const TError error = LastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                return InPlaceOrFail(error);
        }
        return Refused(ERROR_FILE_EXISTS);
    }

    // ReplaceFileW gives the new file the old one's security descriptor,
    // attributes, streams and creation time; a new file gets the folder's.
    // The old file goes to a backup name first, so that whatever the
    // replace leaves half done can be finished or undone, and neither text
    // is ever lost.
    TResult Replace(TFileIO &io) override
    {
        const THandle file = std::exchange(NewFile_, kNoHandle);
        if (const TResult synced = io.Sync(file)) {
            io.Close(file);
            return synced;
        }
        if (const TResult closed = io.Close(file))
            return closed;
        win32::TCalls &calls = win32::Calls();
        const DWORD through = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
        const auto moveIn = [&](const std::wstring &from) {
            return Retried([&] { return calls.MoveFile(from.c_str(), Path_.c_str(), through); });
        };
        if (!Exists_) {
            if (!moveIn(Temp_))
                return RefusedNow();
            Temp_.clear();
            return kDone;
        }
        const std::wstring backup = TempName(FolderOf(Path_));
        const auto replaced = [&] {
            Temp_.clear();
            // The held file is the backup now.
            Release();
            Retried([&] { return ::DeleteFileW(backup.c_str()); });
            return kDone;
        };
        if (Retried([&] {
                return calls.ReplaceFile(Path_.c_str(), Temp_.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                                         nullptr, nullptr);
            }))
            return replaced();
        const TError error = LastError();
        if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            return Refused(error);
        // The old file was moved away and the new one not moved in: finish
        // the replace, or else put the old file back. The old file is let
        // go first: one removed meanwhile goes only when no handle holds it.
        Release();
        if (Exists(Path_))
            return Refused(error);
        if (moveIn(Temp_))
            return replaced();
        if (!Exists(backup) || !moveIn(backup))
            Temp_.clear();  // the only copy left of a text: kept under its temporary name
        return Refused(error);
    }

    TResult OpenInPlace(THandle &file, TInPlace &how) override
    {
        Drop();
        if (Held_ != INVALID_HANDLE_VALUE) {
            HANDLE process = ::GetCurrentProcess();
            HANDLE copy = INVALID_HANDLE_VALUE;
            if (!::DuplicateHandle(process, Held_, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
                return RefusedNow();
            file = Ours(copy);
            how = Readable_ ? TInPlace::ReadWrite : TInPlace::WriteOnly;
            return kDone;
        }
        if (Exists_ && !Regular_) {
            HANDLE handle =
                ::CreateFileW(Path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                return RefusedNow();
            file = Ours(handle);
            how = TInPlace::Stream;
            return kDone;
        }
        HANDLE handle = ::CreateFileW(Path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        how = TInPlace::ReadWrite;
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
            handle =
                ::CreateFileW(Path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            how = TInPlace::WriteOnly;
        }
        if (handle == INVALID_HANDLE_VALUE)
            return RefusedNow();
        file = Ours(handle);
        return kDone;
    }

private:
    void Drop()
    {
        if (NewFile_ != kNoHandle)
            ::CloseHandle(Win(std::exchange(NewFile_, kNoHandle)));
        if (!Temp_.empty())
            ::DeleteFileW(Temp_.c_str());
        Temp_.clear();
    }

    // Lets other programs at the file again.
    void Release()
    {
        if (Held_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(Held_);
        Held_ = INVALID_HANDLE_VALUE;
    }

    std::wstring Path_;
    bool Exists_;
    bool Regular_;                 // a file on a disk, not a device or a folder
    TInPlaceReason Why_;           // why no new file can stand in for it, if none can
    HANDLE Held_;                  // the existing file on a disk, held; else INVALID_HANDLE_VALUE
    bool Readable_;                // Held_ can read the file too
    std::wstring Temp_;            // the new file's name, until it takes the target's place
    THandle NewFile_ = kNoHandle;  // the new file, open until it is flushed
};

class TWin32FileSystem final : public TFileSystem {
public:
    std::string FullPath(const std::string &name) override { return Narrow(Plain(Absolute(Widen(name)))); }

    std::string SystemText(TError error) override
    {
        if (error == kInUse)
            error = ERROR_SHARING_VIOLATION;
        wchar_t text[256] = {};
        const DWORD size = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                            static_cast<DWORD>(error), 0, text, 256, nullptr);
        if (size == 0)
            return "Error " + std::to_string(error);
        return Narrow(std::wstring(text, size));
    }

    // Follows a symbolic link to the file it leads to. Only a name that does
    // not exist is a new file. An existing file on a disk is held (for
    // reading too where the user may read it, so that a write in place can
    // put its old bytes back): a read-only file, and one that another
    // program has open for writing or shares no writing with, are refused,
    // with the system's words.
    TResult OpenTarget(const std::string &name, std::unique_ptr<TTarget> &target) override
    {
        // Another program's replace may take the file from its name for a
        // moment (Wine's ReplaceFileW renames twice): it is looked for again.
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::wstring path = Long(name);
            HANDLE file =
                ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                const TError error = LastError();
                if (!IsMissing(error))
                    return Refused(error);
                target = std::make_unique<TWin32Target>(path, false, true, TInPlaceReason::None, INVALID_HANDLE_VALUE,
                                                        false);
                return kDone;
            }
            bool regular = false;
            TError error = 0;
            if (::GetFileType(file) == FILE_TYPE_DISK) {
                BY_HANDLE_FILE_INFORMATION info{};
                if (!::GetFileInformationByHandle(file, &info))
                    error = LastError();
                regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
                const DWORD attributes = ::GetFileAttributesW(path.c_str());
                if (error == 0 && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    error = FinalPath(file, path);
            }
            ::CloseHandle(file);
            if (error != 0)
                return Refused(error);
            if (!regular) {
                target = std::make_unique<TWin32Target>(path, true, false, TInPlaceReason::NotAFile,
                                                        INVALID_HANDLE_VALUE, false);
                return kDone;
            }
            bool readable = true;
            HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareWhileSaving, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (held == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
                held = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareWhileSaving, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
                readable = false;
            }
            if (held == INVALID_HANDLE_VALUE) {
                if (IsMissing(::GetLastError()))
                    continue;
                return RefusedNow();
            }
            BY_HANDLE_FILE_INFORMATION info{};
            if (!::GetFileInformationByHandle(held, &info)) {
                error = LastError();
                ::CloseHandle(held);
                return Refused(error);
            }
            const TInPlaceReason why = info.nNumberOfLinks != 1 ? TInPlaceReason::OtherNames : TInPlaceReason::None;
            target = std::make_unique<TWin32Target>(path, true, true, why, held, readable);
            return kDone;
        }
        return Refused(kInUse);
    }

    // Shared with other readers only: the open fails while another program
    // has the file open for writing.
    TResult OpenForReading(const std::string &name, THandle &file, std::uint64_t &sizeHint) override
    {
        HANDLE handle = ::CreateFileW(Long(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return RefusedNow();
        LARGE_INTEGER size{};
        sizeHint = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileSizeEx(handle, &size) && size.QuadPart > 0
                       ? static_cast<std::uint64_t>(size.QuadPart)
                       : 0;
        file = Ours(handle);
        return kDone;
    }

    TResult Read(THandle file, char *data, std::size_t size, std::size_t &got) override
    {
        DWORD n = 0;
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        if (!::ReadFile(Win(file), data, chunk, &n, nullptr)) {
            const TError error = LastError();
            if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF)
                return Refused(error);
            n = 0;
        }
        got = n;
        return kDone;
    }

    TResult Write(THandle file, const char *data, std::size_t size) override
    {
        while (size > 0) {
            const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            DWORD n = 0;
            if (!::WriteFile(Win(file), data, chunk, &n, nullptr))
                return Unwritten(LastError());
            if (n == 0)
                return Unwritten(ERROR_DISK_FULL);
            data += n;
            size -= n;
        }
        return kDone;
    }

    TResult Seek(THandle file, std::uint64_t offset) override
    {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        return ::SetFilePointerEx(Win(file), to, nullptr, FILE_BEGIN) ? kDone : RefusedNow();
    }

    TResult Truncate(THandle file, std::uint64_t size) override
    {
        if (Seek(file, size))
            return Unwritten(LastError());
        return ::SetEndOfFile(Win(file)) ? kDone : Unwritten(LastError());
    }

    TResult Sync(THandle file) override { return ::FlushFileBuffers(Win(file)) ? kDone : Unwritten(LastError()); }

    TResult Close(THandle file) override { return ::CloseHandle(Win(file)) ? kDone : Unwritten(LastError()); }
};

}  // namespace

namespace win32 {

TCalls &Calls()
{
    static TCalls calls;
    return calls;
}

}  // namespace win32

TFileSystem &PlatformFileSystem()
{
    static TWin32FileSystem fileSystem;
    return fileSystem;
}

}  // namespace filesys
