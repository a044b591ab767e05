#pragma once

// Helpers for the list file tests on every platform: lists from and to
// vectors, the message of a raised error, and file input and output that
// fails one of its operations on purpose.

#include "core/FileSystem.h"
#include "core/SiteList.h"

#include <cstdint>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace testutil {

using Strings = std::vector<std::string>;

inline Strings Entries(const TSiteList &list)
{
    Strings entries;
    for (int i = 0; i < list.Count(); ++i)
        entries.emplace_back(list.Get(i));
    return entries;
}

inline TSiteList ListOf(const Strings &entries)
{
    TSiteList list;
    for (const std::string &entry : entries)
        list.Add(entry);
    return list;
}

// The message of the error that body raises, or "" if it raises none.
template <typename Error, typename Body> std::string MessageOf(Body body)
{
    try {
        body();
    } catch (const Error &e) {
        return e.what();
    }
    return "";
}

// The platform's file input and output, with one operation made to fail:
// the Nth call of it (counted from 1), once or from then on.
class TFaultyIO final : public filesys::TFileIO {
public:
    enum class TOp { None, Write, Truncate, Sync, Close };

    TFaultyIO() { filesys::SetIO(this); }
    ~TFaultyIO() override { filesys::SetIO(nullptr); }
    TFaultyIO(const TFaultyIO &) = delete;
    TFaultyIO &operator=(const TFaultyIO &) = delete;

    void Fail(TOp op, int nth, bool persist)
    {
        Op_ = op;
        Nth_ = nth;
        Persist_ = persist;
    }

    // The error code the platform gives for a full disk.
    static filesys::TError DiskFull();
    // The bytes that writes were given, in all files.
    std::size_t Written() const { return Written_; }

    filesys::TResult Read(filesys::THandle file, char *data, std::size_t size, std::size_t &got) override
    {
        return Io_.Read(file, data, size, got);
    }
    filesys::TResult Write(filesys::THandle file, const char *data, std::size_t size) override
    {
        // A failed write stores part of its bytes, as a disk that fills up does.
        if (Fails(TOp::Write)) {
            Io_.Write(file, data, size / 2);
            return filesys::Unwritten(DiskFull());
        }
        Written_ += size;
        return Io_.Write(file, data, size);
    }
    filesys::TResult Seek(filesys::THandle file, std::uint64_t offset) override { return Io_.Seek(file, offset); }
    filesys::TResult Truncate(filesys::THandle file, std::uint64_t size) override
    {
        return Fails(TOp::Truncate) ? filesys::Unwritten(DiskFull()) : Io_.Truncate(file, size);
    }
    filesys::TResult Sync(filesys::THandle file) override
    {
        return Fails(TOp::Sync) ? filesys::Unwritten(DiskFull()) : Io_.Sync(file);
    }
    filesys::TResult Close(filesys::THandle file) override
    {
        const filesys::TResult result = Io_.Close(file);
        return Fails(TOp::Close) ? filesys::Unwritten(DiskFull()) : result;
    }

private:
    bool Fails(TOp op)
    {
        if (op != Op_)
            return false;
        const int call = ++Calls_;
        return call == Nth_ || (Persist_ && call > Nth_);
    }

    filesys::TFileIO &Io_ = filesys::PlatformFileSystem();
    TOp Op_ = TOp::None;
    int Nth_ = 0;
    bool Persist_ = false;
    int Calls_ = 0;
    std::size_t Written_ = 0;
};

#ifdef _WIN32
inline filesys::TError TFaultyIO::DiskFull()
{
    return ERROR_DISK_FULL;
}
#else
inline filesys::TError TFaultyIO::DiskFull()
{
    return ENOSPC;
}
#endif

}  // namespace testutil
