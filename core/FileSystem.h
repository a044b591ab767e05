#pragma once

// The file operations that the list file needs, behind one interface with an
// implementation for each platform: FileSystemWin32.cpp, and
// FileSystemPosix.cpp with its parts for Linux (PosixFiles.h lists them),
// of which the build takes one. The list file's logic and messages
// (ListFile.cpp) and its line rules (TSiteList::AdoptLines, SiteList.cpp)
// are the same on every platform.
//
// Errors travel one way through the layer, from the system call that
// failed to the message the user reads: every operation answers a TResult,
// which says what the failure means for the save or load (refused with the
// system's reason, or the text not written) and carries the system's error
// code (errno, or GetLastError() on Windows), which SystemText turns into
// words. Names are UTF-8 on every platform.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace filesys {

using TError = unsigned long;
using THandle = std::intptr_t;
inline constexpr THandle kNoHandle = -1;

// The file layer's own error: the file is in use by another program (another
// Quorvane's save or load, or a program that has it open in a way the save
// or load cannot share). Each platform's layer answers it where it finds the
// file in use, and SystemText turns it into the system's own words for a
// busy file. It is no system's code (on Windows, codes with bit 29 set are
// the application's own), so that a call's own EBUSY, such as a rename's
// over a mount point, keeps its meaning.
inline constexpr TError kInUse = 0x20000001;

// Why a save writes the target itself instead of putting a new file in its
// place: the one list of the reasons, each named by the step that finds it.
enum class TInPlaceReason {
    None,           // not written in place
    NotAFile,       // a device, a FIFO: nothing else can stand in for it
    OtherNames,     // the file has other names (hard links), which a new file would not have
    NoFolder,       // the folder that holds it cannot be found or looked into
    FolderClosed,   // the folder takes no new file
    Owner,          // a new file may not be given its owner and group
    Permissions,    // a new file may not be given its permissions
    Attributes,     // its extended attributes (its ACL among them) cannot be read or given to a new file
    Flags,          // its file flags cannot be read or given to a new file
    FolderChanged,  // the folder's entry is no longer the file opened: moved or replaced meanwhile
    RenameRefused,  // the system will not rename over it: a mount point, another device
};
inline constexpr int kInPlaceReasons = static_cast<int>(TInPlaceReason::RenameRefused) + 1;

// The reason's name, as the documentation's table gives it and the tests
// read it (list_helper prints them all).
const char *ReasonText(TInPlaceReason reason);

// What a call of the file layer answers: the one way its errors travel.
// The kind says what the save or load makes of it, and so which message the
// user reads; Error is the system's code (or kInUse) that the message names.
struct TResult {
    enum TKind {
        Done,       // go on
        InPlace,    // a save: no new file can stand in for the target; write the target itself, for Reason
        Refused,    // "Cannot create file" (a save) or "Cannot open file" (a load), with Error's text
        Unwritten,  // a save: the text did not reach the file or the disk ("Stream write error")
    };
    TKind Kind = Done;
    TError Error = 0;
    TInPlaceReason Reason = TInPlaceReason::None;

    // Whether the call failed or sends the save another way: the caller
    // stops and passes the result on.
    explicit operator bool() const { return Kind != Done; }
};

inline constexpr TResult kDone{};

inline constexpr TResult Refused(TError error)
{
    return {TResult::Refused, error, TInPlaceReason::None};
}

inline constexpr TResult Unwritten(TError error)
{
    return {TResult::Unwritten, error, TInPlaceReason::None};
}

// Written in place for reason; error is the refusal that decided it, where
// a call was refused.
inline constexpr TResult InPlace(TInPlaceReason reason, TError error = 0)
{
    return {TResult::InPlace, error, reason};
}

// Reading and writing files that are open. Tests may put a wrapper of the
// platform's in place, to fail a chosen call. A read or seek that fails is
// Refused, a write, truncate, flush or close Unwritten; a write or flush that
// stops because the save gave way to another program is Refused(kInUse).
class TFileIO {
public:
    TFileIO() = default;
    virtual ~TFileIO() = default;
    TFileIO(const TFileIO &) = delete;
    TFileIO &operator=(const TFileIO &) = delete;

    // One read; got is 0 at the end of the file.
    virtual TResult Read(THandle file, char *data, std::size_t size, std::size_t &got) = 0;
    // Writes all of the bytes, or fails.
    virtual TResult Write(THandle file, const char *data, std::size_t size) = 0;
    virtual TResult Seek(THandle file, std::uint64_t offset) = 0;
    virtual TResult Truncate(THandle file, std::uint64_t size) = 0;
    virtual TResult Sync(THandle file) = 0;
    // The handle is gone afterwards, also when this fails.
    virtual TResult Close(THandle file) = 0;
};

// How a target written in place was opened.
enum class TInPlace {
    Stream,     // a device or FIFO: written, nothing to flush or restore
    WriteOnly,  // a regular file that may be written but not read
    ReadWrite,  // a regular file whose old bytes can be read and written back
};

// What a save writes to: the chosen name, looked up once by the system, so
// that it follows links as the system follows them, with every protection
// the system applies. A save first tries to put a new file in its place
// (Create, then the caller writes the text, then Replace); where a step
// answers InPlace, the target itself is written (OpenInPlace). From its
// opening to its end the target is held by the save: another Quorvane's save
// or load is refused; other programs that the system can tell of may read
// it while a new file is made for it, and one that opens it for writing
// meanwhile is let in while the save stops, refused as in use (kInUse),
// the target as it was; a write in place keeps them all out until it ends.
class TTarget {
public:
    TTarget() = default;
    // Removes a new file that has not taken the target's place.
    virtual ~TTarget() = default;
    TTarget(const TTarget &) = delete;
    TTarget &operator=(const TTarget &) = delete;

    // A new file beside the target, open for writing as file, given what
    // must precede its text. The handle stays the target's: the caller
    // writes through it and does not close it.
    virtual TResult Create(THandle &file) = 0;
    // Puts the new file, whose text the caller has written, in the target's
    // place: gives it everything else the target has, flushes and closes it
    // through io, names it and replaces the target with it. The file is
    // closed afterwards, whatever the answer.
    virtual TResult Replace(TFileIO &io) = 0;
    // Opens the target itself for writing, without truncating it; a new
    // file that Create made is dropped first.
    virtual TResult OpenInPlace(THandle &file, TInPlace &how) = 0;
};

// The platform's file system: names and files.
class TFileSystem : public TFileIO {
public:
    // The name made absolute, as messages show it.
    virtual std::string FullPath(const std::string &name) = 0;
    // The system's text for an error code, as the system gives it.
    virtual std::string SystemText(TError error) = 0;

    // Saving: what name leads to, or what stops a save there (Refused with
    // kInUse while another program uses the file).
    virtual TResult OpenTarget(const std::string &name, std::unique_ptr<TTarget> &target) = 0;

    // Loading: opens for reading, refused with kInUse while another program
    // has the file open for writing, where the system
    // can tell, and shutting out writers until the file is closed; sizeHint
    // is the file's size where known, else 0.
    virtual TResult OpenForReading(const std::string &name, THandle &file, std::uint64_t &sizeHint) = 0;
};

// The platform's file system.
TFileSystem &PlatformFileSystem();
// The system's text for an error code as messages end with it: without its
// trailing blanks and periods.
std::string SystemReason(TError error);
// What the list file reads and writes open files through: the platform's,
// unless a test has put a wrapper of its own in place (nullptr puts the
// platform's back).
TFileIO &CurrentIO();
void SetIO(TFileIO *io);

}  // namespace filesys
