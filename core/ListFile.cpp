// Reading and writing the list file.
//
// Saving never destroys the previous file: the text goes to a temporary file
// in the same folder, is flushed to disk and then takes the target's place,
// having been given everything else the target had. A target that a new
// file cannot stand in for (a device, a FIFO, a file with several names, a
// file whose owner, mode or attributes a new file cannot be given, a folder
// that takes no new file) is written in place instead; a regular file
// written in place gets its old bytes back if the new text cannot be stored
// whole.

#include "core/Errors.h"
#include "core/FileSystem.h"
#include "core/SiteList.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace filesys {
namespace {

TFileSystem *Installed = nullptr;

}  // namespace

TFileSystem &CurrentFileSystem()
{
    return Installed ? *Installed : PlatformFileSystem();
}

void SetFileSystem(TFileSystem *fileSystem)
{
    Installed = fileSystem;
}

}  // namespace filesys

namespace {

using filesys::kNoHandle;
using filesys::TError;
using filesys::TFileSystem;
using filesys::THandle;
using filesys::TInPlace;
using filesys::TKind;
using filesys::TTarget;

// The system's text for an error code, without trailing blanks and periods.
std::string SystemText(TFileSystem &fs, TError error)
{
    std::string text = fs.SystemText(error);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return text;
}

[[noreturn]] void ThrowCreate(TFileSystem &fs, const std::string &fileName, TError error)
{
    throw EFCreateError("Cannot create file \"" + fs.FullPath(fileName) + "\". " + SystemText(fs, error));
}

[[noreturn]] void ThrowOpen(TFileSystem &fs, const std::string &fileName, TError error)
{
    throw EFOpenError("Cannot open file \"" + fs.FullPath(fileName) + "\". " + SystemText(fs, error));
}

[[noreturn]] void ThrowWrite()
{
    throw EWriteError("Stream write error");
}

// Closes a handle when it goes out of scope, unless released.
class TFile {
public:
    TFile(TFileSystem &fs, THandle handle) : Fs_(fs), Handle_(handle) {}
    ~TFile()
    {
        if (Handle_ != kNoHandle)
            Fs_.Close(Handle_);
    }
    TFile(const TFile &) = delete;
    TFile &operator=(const TFile &) = delete;
    THandle Get() const { return Handle_; }
    THandle Release() { return std::exchange(Handle_, kNoHandle); }

private:
    TFileSystem &Fs_;
    THandle Handle_;
};

// Removes a temporary file when it goes out of scope, unless kept. An
// unnamed one has nothing to remove until it is named.
class TTempFile {
public:
    TTempFile(TFileSystem &fs, std::string name) : Fs_(fs), Name_(std::move(name)) {}
    ~TTempFile() { Drop(); }
    TTempFile(const TTempFile &) = delete;
    TTempFile &operator=(const TTempFile &) = delete;
    const std::string &Name() const { return Name_; }
    void Named(std::string name) { Name_ = std::move(name); }
    void Keep() { Name_.clear(); }
    void Drop()
    {
        if (!Name_.empty())
            Fs_.Remove(Name_);
        Name_.clear();
    }

private:
    TFileSystem &Fs_;
    std::string Name_;
};

// Streams the list file's text (each entry followed by CR LF) through a
// buffer of its own, so that a large list costs no second copy in memory.
class TTextWriter {
public:
    TTextWriter() : Buffer_(new char[kSize]) {}

    // Writes the text to file; 0, or the error that stopped it.
    TError Write(TFileSystem &fs, THandle file, const TSiteList &list)
    {
        Written_ = 0;
        std::size_t used = 0;
        const int count = list.Count();
        for (int i = 0; i < count; ++i) {
            const std::string_view entry = list.Get(i);
            if (used + entry.size() + 2 > kSize) {
                if (const TError error = Put(fs, file, Buffer_.get(), used))
                    return error;
                used = 0;
                if (entry.size() + 2 > kSize) {
                    if (const TError error = Put(fs, file, entry.data(), entry.size()))
                        return error;
                    Buffer_[used++] = '\r';
                    Buffer_[used++] = '\n';
                    continue;
                }
            }
            std::memcpy(Buffer_.get() + used, entry.data(), entry.size());
            used += entry.size();
            Buffer_[used++] = '\r';
            Buffer_[used++] = '\n';
        }
        return Put(fs, file, Buffer_.get(), used);
    }

    // The bytes the last Write stored.
    std::size_t Written() const { return Written_; }

private:
    TError Put(TFileSystem &fs, THandle file, const char *data, std::size_t size)
    {
        if (size == 0)
            return 0;
        const TError error = fs.Write(file, data, size);
        if (error == 0)
            Written_ += size;
        return error;
    }

    static constexpr std::size_t kSize = 1 << 20;
    std::unique_ptr<char[]> Buffer_;
    std::size_t Written_ = 0;
};

// Writes the list's text and closes the file, raising "Stream write error"
// if any of it did not reach the file (and the disk, when sync is set).
void WriteAndClose(TFileSystem &fs, TFile &file, const TSiteList &list, TTextWriter &writer, bool sync)
{
    if (writer.Write(fs, file.Get(), list) != 0)
        ThrowWrite();
    if (sync && fs.Sync(file.Get()) != 0)
        ThrowWrite();
    if (fs.Close(file.Release()) != 0)
        ThrowWrite();
}

// The whole content of an open file, from where it stands to its end.
TError ReadToEnd(TFileSystem &fs, THandle file, std::string &data)
{
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (;;) {
        const std::size_t size = data.size();
        data.resize(size + kChunk);
        std::size_t got = 0;
        const TError error = fs.Read(file, data.data() + size, kChunk, got);
        data.resize(size + got);
        if (error != 0)
            return error;
        if (got == 0)
            return 0;
    }
}

// Puts a regular file's old bytes back after a failed write in place. It may
// fail too, if the disk keeps failing; the save reports the write either way.
void Restore(TFileSystem &fs, THandle file, const std::string &old)
{
    if (fs.Seek(file, 0) == 0 && fs.Write(file, old.data(), old.size()) == 0 && fs.Truncate(file, old.size()) == 0)
        fs.Sync(file);
}

// Writes the text over the target itself, for a target that cannot be
// replaced by a new file.
void SaveInPlace(TFileSystem &fs, const std::string &fileName, const TTarget &target, const TSiteList &list,
                 TTextWriter &writer)
{
    THandle handle = kNoHandle;
    TInPlace how = TInPlace::Stream;
    if (const TError error = fs.OpenInPlace(target, handle, how))
        ThrowCreate(fs, fileName, error);
    TFile file(fs, handle);

    if (how == TInPlace::Stream) {
        WriteAndClose(fs, file, list, writer, false);
        return;
    }
    if (how == TInPlace::WriteOnly) {
        // Its old bytes cannot be read, so there is nothing to put back.
        if (fs.Truncate(file.Get(), 0) != 0)
            ThrowWrite();
        WriteAndClose(fs, file, list, writer, true);
        return;
    }

    // Nothing has been written yet if reading the old bytes fails.
    std::string old;
    if (const TError error = ReadToEnd(fs, file.Get(), old))
        ThrowCreate(fs, fileName, error);
    if (const TError error = fs.Seek(file.Get(), 0))
        ThrowCreate(fs, fileName, error);

    // Over the old bytes, then cut to the new length: the file is never
    // emptied first, and on failure the old bytes go back.
    bool stored = writer.Write(fs, file.Get(), list) == 0 && fs.Truncate(file.Get(), writer.Written()) == 0 &&
                  fs.Sync(file.Get()) == 0;
    if (stored) {
        if (fs.Close(file.Release()) == 0)
            return;
        THandle again = kNoHandle;
        if (fs.OpenInPlace(target, again, how) == 0) {
            TFile reopened(fs, again);
            if (how == TInPlace::ReadWrite)
                Restore(fs, again, old);
        }
    } else {
        Restore(fs, file.Get(), old);
    }
    ThrowWrite();
}

}  // namespace

void TSiteList::SaveToFile(const std::string &fileName) const
{
    TFileSystem &fs = filesys::CurrentFileSystem();
    TTextWriter writer;

    TTarget target;
    if (const TError error = fs.Resolve(fileName, target))
        ThrowCreate(fs, fileName, error);
    if (target.Kind == TKind::Other) {
        SaveInPlace(fs, fileName, target, *this, writer);
        return;
    }
    const bool replacing = target.Kind == TKind::Regular;
    if (replacing) {
        // Refuse a file that may not be written, exactly as a plain open would.
        if (const TError error = fs.ProbeWritable(target))
            ThrowCreate(fs, fileName, error);
        // A new file would take only this one of its names.
        if (target.Links > 1) {
            SaveInPlace(fs, fileName, target, *this, writer);
            return;
        }
    }

    THandle handle = kNoHandle;
    std::string tempName;
    if (const TError error = fs.CreateTemp(target, handle, tempName)) {
        if (fs.TakesNoNewFile(error)) {
            // The folder takes no new file; the target itself may still be writable.
            SaveInPlace(fs, fileName, target, *this, writer);
            return;
        }
        ThrowCreate(fs, fileName, error);
    }
    TTempFile temp(fs, tempName);  // removed after the file is closed
    TFile file(fs, handle);

    if (writer.Write(fs, file.Get(), *this) != 0)
        ThrowWrite();
    // After the text: writing may clear attributes such as a file's capabilities.
    if (replacing) {
        bool equal = true;
        if (const TError error = fs.KeepAttributes(file.Get(), target, equal))
            ThrowCreate(fs, fileName, error);
        if (!equal) {
            fs.Close(file.Release());
            temp.Drop();
            SaveInPlace(fs, fileName, target, *this, writer);
            return;
        }
    }
    if (fs.Sync(file.Get()) != 0)
        ThrowWrite();
    if (temp.Name().empty()) {
        if (const TError error = fs.NameTemp(file.Get(), target, tempName))
            ThrowCreate(fs, fileName, error);
        temp.Named(tempName);
    }
    if (fs.Close(file.Release()) != 0)
        ThrowWrite();
    if (const TError error = fs.Replace(temp.Name(), target))
        ThrowCreate(fs, fileName, error);
    temp.Keep();
    fs.SyncFolder(target);
}

void TSiteList::LoadFromFile(const std::string &fileName)
{
    TFileSystem &fs = filesys::CurrentFileSystem();
    THandle handle = kNoHandle;
    std::uint64_t sizeHint = 0;
    if (const TError error = fs.OpenForReading(fileName, handle, sizeHint))
        ThrowOpen(fs, fileName, error);
    TFile file(fs, handle);

    std::size_t capacity = std::size_t{64} * 1024;
    if (sizeHint > 0 && sizeHint < SIZE_MAX)
        capacity = static_cast<std::size_t>(sizeHint) + 1;  // +1 sees the end in one read

    std::unique_ptr<char, decltype(&std::free)> data(static_cast<char *>(std::malloc(capacity)), &std::free);
    if (!data)
        throw std::bad_alloc();
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            const std::size_t larger = capacity + capacity / 2;
            char *grown = static_cast<char *>(std::realloc(data.get(), larger));
            if (!grown)
                throw std::bad_alloc();
            (void)data.release();  // now owned through grown
            data.reset(grown);
            capacity = larger;
        }
        std::size_t got = 0;
        if (const TError error = fs.Read(file.Get(), data.get() + size, capacity - size, got))
            ThrowOpen(fs, fileName, error);
        if (got == 0)
            break;
        // The data ends at the first NUL: nothing after it is used or read.
        if (const void *nul = std::memchr(data.get() + size, '\0', got)) {
            size = static_cast<std::size_t>(static_cast<const char *>(nul) - data.get());
            break;
        }
        size += got;
    }
    AdoptLines(data.release(), size);
}
