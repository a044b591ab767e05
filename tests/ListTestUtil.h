#pragma once

// Helpers for the list file tests on every platform: lists from and to
// vectors, the message of a raised error, and a file system that fails one
// of its operations on purpose.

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

// The platform's file system, with one operation made to fail: the Nth call
// of it (counted from 1), once or from then on. It can also refuse the
// temporary file as a folder that takes no new file would.
class TFaultyFileSystem final : public filesys::TFileSystem {
public:
    enum class TOp { None, Write, Truncate, Sync, Close };

    TFaultyFileSystem() { filesys::SetFileSystem(this); }
    ~TFaultyFileSystem() override { filesys::SetFileSystem(nullptr); }
    TFaultyFileSystem(const TFaultyFileSystem &) = delete;
    TFaultyFileSystem &operator=(const TFaultyFileSystem &) = delete;

    void Fail(TOp op, int nth, bool persist)
    {
        Op_ = op;
        Nth_ = nth;
        Persist_ = persist;
    }
    void RefuseNewFiles() { RefuseNewFiles_ = true; }

    // The error codes the platform gives for a full disk and a denied access.
    static filesys::TError DiskFull();
    static filesys::TError AccessDenied();

    std::string FullPath(const std::string &name) override { return Fs_.FullPath(name); }
    std::string SystemText(filesys::TError error) override { return Fs_.SystemText(error); }
    filesys::TError Resolve(const std::string &name, filesys::TTarget &target) override
    {
        return Fs_.Resolve(name, target);
    }
    filesys::TError ProbeWritable(const filesys::TTarget &target) override { return Fs_.ProbeWritable(target); }
    filesys::TError CreateTemp(const filesys::TTarget &target, filesys::THandle &file, std::string &name) override
    {
        return RefuseNewFiles_ ? AccessDenied() : Fs_.CreateTemp(target, file, name);
    }
    bool TakesNoNewFile(filesys::TError error) override { return Fs_.TakesNoNewFile(error); }
    filesys::TError KeepAttributes(filesys::THandle temp, const filesys::TTarget &target, bool &equal) override
    {
        return Fs_.KeepAttributes(temp, target, equal);
    }
    filesys::TError NameTemp(filesys::THandle temp, const filesys::TTarget &target, std::string &name) override
    {
        return Fs_.NameTemp(temp, target, name);
    }
    filesys::TError Replace(const std::string &tempName, const filesys::TTarget &target) override
    {
        return Fs_.Replace(tempName, target);
    }
    void Remove(const std::string &name) override { Fs_.Remove(name); }
    void SyncFolder(const filesys::TTarget &target) override { Fs_.SyncFolder(target); }
    filesys::TError OpenInPlace(const filesys::TTarget &target, filesys::THandle &file, filesys::TInPlace &how) override
    {
        return Fs_.OpenInPlace(target, file, how);
    }
    filesys::TError OpenForReading(const std::string &name, filesys::THandle &file, std::uint64_t &size) override
    {
        return Fs_.OpenForReading(name, file, size);
    }
    filesys::TError Read(filesys::THandle file, char *data, std::size_t size, std::size_t &got) override
    {
        return Fs_.Read(file, data, size, got);
    }
    filesys::TError Write(filesys::THandle file, const char *data, std::size_t size) override
    {
        // A failed write stores part of its bytes, as a disk that fills up does.
        if (Fails(TOp::Write)) {
            Fs_.Write(file, data, size / 2);
            return DiskFull();
        }
        return Fs_.Write(file, data, size);
    }
    filesys::TError Seek(filesys::THandle file, std::uint64_t offset) override { return Fs_.Seek(file, offset); }
    filesys::TError Truncate(filesys::THandle file, std::uint64_t size) override
    {
        return Fails(TOp::Truncate) ? DiskFull() : Fs_.Truncate(file, size);
    }
    filesys::TError Sync(filesys::THandle file) override { return Fails(TOp::Sync) ? DiskFull() : Fs_.Sync(file); }
    filesys::TError Close(filesys::THandle file) override
    {
        const filesys::TError error = Fs_.Close(file);
        return Fails(TOp::Close) ? DiskFull() : error;
    }

private:
    bool Fails(TOp op)
    {
        if (op != Op_)
            return false;
        const int call = ++Calls_;
        return call == Nth_ || (Persist_ && call > Nth_);
    }

    filesys::TFileSystem &Fs_ = filesys::PlatformFileSystem();
    TOp Op_ = TOp::None;
    int Nth_ = 0;
    bool Persist_ = false;
    bool RefuseNewFiles_ = false;
    int Calls_ = 0;
};

#ifdef _WIN32
inline filesys::TError TFaultyFileSystem::DiskFull()
{
    return ERROR_DISK_FULL;
}
inline filesys::TError TFaultyFileSystem::AccessDenied()
{
    return ERROR_ACCESS_DENIED;
}
#else
inline filesys::TError TFaultyFileSystem::DiskFull()
{
    return ENOSPC;
}
inline filesys::TError TFaultyFileSystem::AccessDenied()
{
    return EACCES;
}
#endif

}  // namespace testutil
