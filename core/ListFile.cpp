// Reading and writing the list file (TSiteList's SaveToFile and
// LoadFromFile, and SaveListFile of ListFile.h).
//
// Saving never destroys the previous file: one attempt puts a new file in
// the target's place (the file layer makes it beside the target, the text
// is written and flushed, and the layer gives it everything else the target
// had and replaces the target with it). Where the layer answers that no new
// file can stand in for the target, and why (the reasons of
// filesys::TInPlaceReason), the target itself is written in place, in one
// place below; a regular file written in place gets its old bytes back if
// the new text cannot be stored whole. The file layer holds the target for
// the save from its opening to the end, and a load's file until it is read.

#include "core/ListFile.h"

#include "core/Encoding.h"
#include "core/Errors.h"
#include "core/FileSystem.h"
#include "core/SiteList.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

using filesys::kNoHandle;
using filesys::TFileIO;
using filesys::TFileSystem;
using filesys::THandle;
using filesys::TInPlace;
using filesys::TResult;
using filesys::TTarget;

// The one place where a failure of the file layer becomes the message the
// user reads: a refusal names the system's reason ("Cannot create file" for
// a save, "Cannot open file" for a load), a text that did not reach the
// file is a write error.
[[noreturn]] void Raise(TFileSystem &fs, const std::string &fileName, bool saving, const TResult &result)
{
    if (result.Kind == TResult::Refused) {
        const std::string where = "\"" + fs.FullPath(fileName) + "\". " + filesys::SystemReason(result.Error);
        if (saving)
            throw EFCreateError("Cannot create file " + where);
        throw EFOpenError("Cannot open file " + where);
    }
    throw EWriteError("Stream write error");
}

// Closes a handle when it goes out of scope, unless released.
class TFile {
public:
    TFile(TFileIO &io, THandle handle) : Io_(io), Handle_(handle) {}
    ~TFile()
    {
        if (Handle_ != kNoHandle)
            Io_.Close(Handle_);
    }
    TFile(const TFile &) = delete;
    TFile &operator=(const TFile &) = delete;
    THandle Get() const { return Handle_; }
    THandle Release() { return std::exchange(Handle_, kNoHandle); }

private:
    TFileIO &Io_;
    THandle Handle_;
};

// Streams the list file's text (the encoding's mark, then each entry followed by
// CR LF) through a buffer of its own, so that a large list costs no second
// copy in memory.
class TTextWriter {
public:
    explicit TTextWriter(TEncoding encoding) : Encoding_(encoding), Buffer_(new char[kSize]) {}

    // Writes the text to file, or answers what stopped it.
    TResult Write(TFileIO &io, THandle file, const TSiteList &list)
    {
        Written_ = 0;
        Used_ = 0;
        const std::string_view mark = encodings::Mark(Encoding_);
        if (!mark.empty())
            std::memcpy(Buffer_.get(), mark.data(), mark.size());
        Used_ = mark.size();
        const bool wide = encodings::IsUtf16(Encoding_);
        const std::string_view lineEnd = !wide                             ? std::string_view("\r\n")
                                         : Encoding_ == TEncoding::Utf16LE ? std::string_view("\r\0\n\0", 4)
                                                                           : std::string_view("\0\r\0\n", 4);
        const int count = list.Count();
        for (int i = 0; i < count; ++i) {
            const std::string_view entry = list.Get(i);
            const std::size_t size = wide ? 2 * entry.size() : entry.size();
            if (Used_ + size + lineEnd.size() > kSize) {
                if (const TResult result = Flush(io, file))
                    return result;
                if (size + lineEnd.size() > kSize) {
                    // Larger than the buffer: written on its own.
                    std::string encoded;
                    if (wide) {
                        encoded.resize(size);
                        encoded.resize(encodings::Utf8ToUtf16(entry, Encoding_, encoded.data()));
                    }
                    const std::string_view bytes = wide ? std::string_view(encoded) : entry;
                    if (const TResult result = Put(io, file, bytes.data(), bytes.size()))
                        return result;
                    std::memcpy(Buffer_.get(), lineEnd.data(), lineEnd.size());
                    Used_ = lineEnd.size();
                    continue;
                }
            }
            char *out = Buffer_.get() + Used_;
            if (wide) {
                Used_ += encodings::Utf8ToUtf16(entry, Encoding_, out);
            } else if (!entry.empty()) {
                std::memcpy(out, entry.data(), entry.size());
                Used_ += entry.size();
            }
            std::memcpy(Buffer_.get() + Used_, lineEnd.data(), lineEnd.size());
            Used_ += lineEnd.size();
        }
        return Flush(io, file);
    }

    // The bytes the last Write stored.
    std::size_t Written() const { return Written_; }

private:
    TResult Flush(TFileIO &io, THandle file)
    {
        const TResult result = Put(io, file, Buffer_.get(), Used_);
        Used_ = 0;
        return result;
    }

    TResult Put(TFileIO &io, THandle file, const char *data, std::size_t size)
    {
        if (size == 0)
            return filesys::kDone;
        const TResult result = io.Write(file, data, size);
        if (!result)
            Written_ += size;
        return result;
    }

    static constexpr std::size_t kSize = 1 << 20;
    TEncoding Encoding_;
    std::unique_ptr<char[]> Buffer_;
    std::size_t Used_ = 0;
    std::size_t Written_ = 0;
};

// The encoding a list is saved in: the encoding of the file it was loaded from,
// unless an entry cannot be written in it (bytes that are not UTF-8 in a
// UTF-16 list), when the list is saved as bytes, which loses nothing.
TEncoding SaveEncoding(const TSiteList &list, TEncoding encoding)
{
    if (encodings::IsUtf16(encoding)) {
        for (int i = 0; i < list.Count(); ++i)
            if (!encodings::IsValidUtf8(list.Get(i)))
                return TEncoding::Bytes;
    }
    return encoding;
}

// One save: where it goes, what it writes and through what.
struct TSave {
    TFileSystem &Fs;
    TFileIO &Io;
    const std::string &FileName;
    const TSiteList &List;
    TTarget &Target;
    TTextWriter Writer;
};

// Raises what result says, unless it is done.
void Check(TSave &save, const TResult &result)
{
    if (result)
        Raise(save.Fs, save.FileName, true, result);
}

// Writes the list's text and closes the file (flushing it first, when sync
// is set).
void WriteAndClose(TSave &save, TFile &file, bool sync)
{
    Check(save, save.Writer.Write(save.Io, file.Get(), save.List));
    if (sync)
        Check(save, save.Io.Sync(file.Get()));
    Check(save, save.Io.Close(file.Release()));
}

// The whole content of an open file, from where it stands to its end.
TResult ReadToEnd(TFileIO &io, THandle file, std::string &data)
{
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (;;) {
        const std::size_t size = data.size();
        data.resize(size + kChunk);
        std::size_t got = 0;
        const TResult result = io.Read(file, data.data() + size, kChunk, got);
        data.resize(size + got);
        if (result || got == 0)
            return result;
    }
}

// Puts a regular file's old bytes back after a failed write in place. It may
// fail too, if the disk keeps failing; the save reports the write either way.
void Restore(TFileIO &io, THandle file, const std::string &old)
{
    if (!io.Seek(file, 0) && !io.Write(file, old.data(), old.size()) && !io.Truncate(file, old.size()))
        io.Sync(file);
}

// Writes the text over the target itself: the one place that does.
void SaveInPlace(TSave &save)
{
    TFileIO &io = save.Io;
    THandle handle = kNoHandle;
    TInPlace how = TInPlace::Stream;
    Check(save, save.Target.OpenInPlace(handle, how));
    TFile file(io, handle);

    if (how == TInPlace::Stream) {
        WriteAndClose(save, file, false);
        return;
    }
    if (how == TInPlace::WriteOnly) {
        // Its old bytes cannot be read, so there is nothing to put back.
        Check(save, io.Truncate(file.Get(), 0));
        WriteAndClose(save, file, true);
        return;
    }

    // Nothing has been written yet if reading the old bytes fails.
    std::string old;
    Check(save, ReadToEnd(io, file.Get(), old));
    Check(save, io.Seek(file.Get(), 0));

    // Over the old bytes, then cut to the new length: the file is never
    // emptied first, and on failure the old bytes go back.
    TResult result = save.Writer.Write(io, file.Get(), save.List);
    if (!result)
        result = io.Truncate(file.Get(), save.Writer.Written());
    if (!result)
        result = io.Sync(file.Get());
    if (!result) {
        result = io.Close(file.Release());
        if (!result)
            return;
        THandle again = kNoHandle;
        if (!save.Target.OpenInPlace(again, how)) {
            TFile reopened(io, again);
            if (how == TInPlace::ReadWrite)
                Restore(io, again, old);
        }
    } else {
        Restore(io, file.Get(), old);
    }
    Raise(save.Fs, save.FileName, true, result);
}

// Whether a step of the replace lets it go on: false when the target is to
// be written in place instead, for the reason the step gives; a failure is
// raised.
bool GoOn(TSave &save, const TResult &result, TSaveOutcome &outcome)
{
    if (result.Kind == TResult::InPlace) {
        outcome = {true, result.Reason};
        return false;
    }
    Check(save, result);
    return true;
}

// The one attempt to put a new file in the target's place: true when it is
// there, false when the target is to be written in place (outcome says why).
// Another program that opens the file meanwhile is let in, and the save
// stops: the file is in use.
bool TryReplace(TSave &save, TSaveOutcome &outcome)
{
    THandle file = kNoHandle;
    if (!GoOn(save, save.Target.Create(file), outcome))
        return false;
    Check(save, save.Writer.Write(save.Io, file, save.List));
    return GoOn(save, save.Target.Replace(save.Io), outcome);
}

}  // namespace

TSaveOutcome SaveListFile(const TSiteList &list, const std::string &fileName)
{
    TFileSystem &fs = filesys::PlatformFileSystem();
    std::unique_ptr<TTarget> target;
    if (const TResult result = fs.OpenTarget(fileName, target))
        Raise(fs, fileName, true, result);
    TSave save{fs, filesys::CurrentIO(), fileName, list, *target, TTextWriter(SaveEncoding(list, list.Encoding()))};
    TSaveOutcome outcome;
    if (!TryReplace(save, outcome))
        SaveInPlace(save);
    return outcome;
}

void TSiteList::SaveToFile(const std::string &fileName) const
{
    SaveListFile(*this, fileName);
}

void TSiteList::LoadFromFile(const std::string &fileName)
{
    TFileSystem &fs = filesys::PlatformFileSystem();
    TFileIO &io = filesys::CurrentIO();
    THandle handle = kNoHandle;
    std::uint64_t sizeHint = 0;
    if (const TResult result = fs.OpenForReading(fileName, handle, sizeHint))
        Raise(fs, fileName, false, result);
    TFile file(io, handle);

    std::size_t capacity = std::size_t{64} * 1024;
    if (sizeHint > 0 && sizeHint < SIZE_MAX)
        capacity = static_cast<std::size_t>(sizeHint) + 1;  // +1 sees the end in one read

    std::unique_ptr<char, decltype(&std::free)> data(static_cast<char *>(std::malloc(capacity)), &std::free);
    if (!data)
        throw std::bad_alloc();
    std::size_t size = 0;
    std::optional<TEncoding> encoding;  // known once the first bytes tell it
    std::size_t scanned = 0;            // bytes known to hold no NUL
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
        if (const TResult result = io.Read(file.Get(), data.get() + size, capacity - size, got))
            Raise(fs, fileName, false, result);
        const std::size_t from = size;
        size += got;
        if (!encoding && !(encoding = encodings::Sniff(std::string_view(data.get(), size), got == 0)))
            continue;
        // The data ends at the first NUL (in UTF-16, the code unit 0000):
        // nothing after it is used or read.
        if (encodings::IsUtf16(*encoding)) {
            const std::string_view units(data.get() + 2, size - 2);
            const std::size_t nul = encodings::FindNulUnit(units, from > 2 ? from - 2 : 0);
            if (nul < (units.size() & ~std::size_t{1})) {
                size = 2 + nul;
                break;
            }
        } else if (got != 0 && (sizeHint == 0 || size > sizeHint)) {
            // Reading on past what the file's size promised: the reading
            // itself must stop at a NUL, or an endless source would never
            // end. Within the size, the lines stop there.
            if (const void *nul = std::memchr(data.get() + scanned, '\0', size - scanned)) {
                size = static_cast<std::size_t>(static_cast<const char *>(nul) - data.get());
                break;
            }
            scanned = size;
        }
        if (got == 0)
            break;
    }
    // Read: other programs may write the file again.
    io.Close(file.Release());

    if (encodings::IsUtf16(*encoding)) {
        // Decoded into the UTF-8 that typed entries are; bytes that are no
        // UTF-16 are read as 8-bit text, exactly as a file without a mark.
        const std::string_view units(data.get() + 2, size - 2);
        std::unique_ptr<char, decltype(&std::free)> text(
            static_cast<char *>(std::malloc(encodings::Utf8Room(units.size()))), &std::free);
        if (!text)
            throw std::bad_alloc();
        std::size_t length = 0;
        if (encodings::Utf16ToUtf8(units, *encoding, text.get(), length)) {
            data = std::move(text);
            AdoptLines(data.release(), 0, length);
            Encoding_ = *encoding;
            return;
        }
        if (const void *nul = std::memchr(data.get(), '\0', size))
            size = static_cast<std::size_t>(static_cast<const char *>(nul) - data.get());
        encoding = TEncoding::Bytes;
    }
    AdoptLines(data.release(), encodings::Mark(*encoding).size(), size);
    Encoding_ = *encoding;
}
