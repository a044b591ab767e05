#pragma once

// The few file operations that the list file needs, behind one interface with
// an implementation for each platform: FileSystemPosix.cpp and
// FileSystemWin32.cpp, of which the build takes one. The list file's logic,
// line rules and messages (ListFile.cpp) are the same on every platform.
//
// Every operation returns 0 or the system's error code (errno, or
// GetLastError() on Windows), which SystemText turns into words. Names are
// UTF-8 on every platform.

#include <cstddef>
#include <cstdint>
#include <string>

namespace filesys {

using TError = unsigned long;
using THandle = std::intptr_t;
inline constexpr THandle kNoHandle = -1;

enum class TKind {
    Missing,  // nothing by that name yet: a save makes a new file
    Regular,  // a file that a save replaces
    Other,    // a device, a FIFO, a folder: written in place, if at all
};

// What a save writes to, with symbolic links followed.
struct TTarget {
    std::string Path;  // the file the links lead to
    TKind Kind = TKind::Missing;
    std::uint32_t Mode = 0;  // POSIX: the permission bits, owner and group to keep
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
    std::uint64_t Links = 1;  // the names the file has: with more, a new file would split them
};

// How a target written in place was opened.
enum class TInPlace {
    Stream,     // a device or FIFO: written, nothing to flush or restore
    WriteOnly,  // a regular file that may be written but not read
    ReadWrite,  // a regular file whose old bytes can be read and written back
};

class TFileSystem {
public:
    TFileSystem() = default;
    virtual ~TFileSystem() = default;
    TFileSystem(const TFileSystem &) = delete;
    TFileSystem &operator=(const TFileSystem &) = delete;

    // The name made absolute, as messages show it.
    virtual std::string FullPath(const std::string &name) = 0;
    // The system's text for an error code, as the system gives it.
    virtual std::string SystemText(TError error) = 0;

    // Saving: follows the name's links to the file to replace.
    virtual TError Resolve(const std::string &name, TTarget &target) = 0;
    // Whether an existing target may be written, as a plain open would tell.
    virtual TError ProbeWritable(const TTarget &target) = 0;
    // A new file in the target's folder, opened for writing, with what the
    // folder gives a new file (or private, when it is to replace the target).
    // Where the system can, it has no name yet (tempName stays empty), so
    // that nothing is left behind if the program dies while writing it.
    virtual TError CreateTemp(const TTarget &target, THandle &file, std::string &tempName) = 0;
    // Whether CreateTemp's error means that the folder takes no new file.
    virtual bool TakesNoNewFile(TError error) = 0;
    // Gives the temporary file of a replace everything the target has besides
    // its text: owner, group, mode, access control and extended attributes.
    // equal is false, with no error, where the system will not make the new
    // file the target's equal; the target is then written in place.
    virtual TError KeepAttributes(THandle temp, const TTarget &target, bool &equal) = 0;
    // Gives an unnamed temporary file a name in the target's folder, just
    // before it takes the target's place.
    virtual TError NameTemp(THandle temp, const TTarget &target, std::string &tempName) = 0;
    // Puts the closed temporary file in the target's place.
    virtual TError Replace(const std::string &tempName, const TTarget &target) = 0;
    virtual void Remove(const std::string &name) = 0;
    // Makes a replace durable; its failure changes nothing the user sees.
    virtual void SyncFolder(const TTarget &target) = 0;
    // Opens the target itself for writing, without truncating it.
    virtual TError OpenInPlace(const TTarget &target, THandle &file, TInPlace &how) = 0;

    // Loading: opens for reading, shutting out writers where the system can;
    // sizeHint is the file's size where known, else 0.
    virtual TError OpenForReading(const std::string &name, THandle &file, std::uint64_t &sizeHint) = 0;

    // One read; got is 0 at the end of the file.
    virtual TError Read(THandle file, char *data, std::size_t size, std::size_t &got) = 0;
    // Writes all of the bytes, or fails.
    virtual TError Write(THandle file, const char *data, std::size_t size) = 0;
    virtual TError Seek(THandle file, std::uint64_t offset) = 0;
    virtual TError Truncate(THandle file, std::uint64_t size) = 0;
    virtual TError Sync(THandle file) = 0;
    // The handle is gone afterwards, also when this fails.
    virtual TError Close(THandle file) = 0;
};

// The platform's file system.
TFileSystem &PlatformFileSystem();
// The file system the list file uses: the platform's, unless a test has put
// a wrapper of its own in place (nullptr puts the platform's back).
TFileSystem &CurrentFileSystem();
void SetFileSystem(TFileSystem *fileSystem);

}  // namespace filesys
