#pragma once

// What the parts of the Linux file layer share: descriptors, names, the
// one rule of what a refused call means, and the parts' entry points.
//
//   FileSystemPosix.cpp  the file system: names, which target a name is, a
//                        load's file, reading, writing and flushing open
//                        files, the rule for refused calls
//   PosixTarget.cpp      a save's targets, one small one per kind: a new
//                        name, a regular file, a device or FIFO, a file on
//                        a share
//   PosixTempFile.cpp    the new file of a save, from its making to its
//                        taking the target's name (its states at the top)
//   PosixHold.cpp        holding a file: the one holding routine (lock,
//                        still that file, lease), giving way to other
//                        programs, where a file is now
//   PosixMetadata.cpp    giving a new file the old one's owner, mode,
//                        attributes and flags

#include "core/FileSystem.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace filesys::posix {

// The error of the last system call that failed.
inline TError LastError()
{
    return static_cast<TError>(errno);
}

// The last call's failure as a refusal, which names its reason.
inline TResult RefusedNow()
{
    return Refused(LastError());
}

inline int Fd(THandle file)
{
    return static_cast<int>(file);
}

// A descriptor, closed when it goes out of scope.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : Fd_(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd &&other) noexcept : Fd_(std::exchange(other.Fd_, -1)) {}
    TFd &operator=(TFd &&other) noexcept
    {
        if (this != &other) {
            Reset();
            Fd_ = std::exchange(other.Fd_, -1);
        }
        return *this;
    }
    int Get() const { return Fd_; }
    int Release() { return std::exchange(Fd_, -1); }
    void Reset()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
        Fd_ = -1;
    }

private:
    int Fd_ = -1;
};

std::string FolderOf(const std::string &path);
std::string BaseOf(const std::string &path);
// The name under which the system shows an open descriptor (/proc).
std::string ProcName(int fd);
// Where the file open as fd lies: what /proc says, or else the name's links
// followed by hand.
TError PathOf(int fd, const std::string &name, std::string &path);
bool SameFile(const struct stat &a, const struct stat &b);
// ENOTSUP and EOPNOTSUPP.
bool Unsupported(TError error);
// What a failure of O_TMPFILE says where the file system has no unnamed
// files (FAT, most FUSE and network file systems): a named file is made.
bool NoUnnamedFiles(TError error);
// What a failure of RENAME_EXCHANGE says where the file system cannot
// exchange two names: the new file is renamed over the old one.
bool NoExchange(TError error);
// Descriptors opened without blocking block again for reads and writes.
void Block(int fd);
// Why an open of the list failed: another program's lease is the file in use.
TResult OpenFailure();

// The file layer's own answer, besides kInUse: the file lost its last name
// between its opening and its hold (another program's save replaced it, or
// it was removed). A load opens the name again, as a new load would; a save
// looks its name up only once and is refused as in use. Where it reaches a
// message, it reads as the missing file it is.
inline constexpr TError kLostName = 0x20000002;

// A save's name, looked up once: the folder that holds its last part, as a
// handle taken first, so that a folder moved or replaced by a link
// meanwhile cannot send the save elsewhere; the last part in that folder
// (which may itself be a link, followed by the system as any open follows
// it); and the name as given, for a system without /proc.
struct TNamed {
    TFd Folder;
    std::string Last;
    std::string Given;

    // Another handle of the same folder.
    TResult Copy(TNamed &copy) const;
};
// Opens the file open as path (was: what it was) again with flags: through
// /proc, or else by its last part in the held folder, which must lead to
// the same file (else Refused(kLostName)). An open refused because another
// program holds the file is Refused(kInUse).
TResult Reopen(const TNamed &named, int path, const struct stat &was, int flags, TFd &fd);

// Where a file opened at the start of a save is now, against the name it
// had in its folder: the one question of whether it is still that file.
enum class TWhere {
    AtItsName,  // the folder's entry is the file
    Moved,      // nothing is at the name, and the file lives on under another
    NameTaken,  // another file holds the name (the file moved away or removed)
    Removed,    // nothing is at the name, and the file has no name at all
};
// Asks it of the file open as fd (was: what it was when it was opened);
// without a folder (folder < 0) only whether it still has a name at all.
TResult WhereIs(int folder, const std::string &name, const struct stat &was, int fd, TWhere &where);
// A name for a temporary file that no one can guess.
std::string TempName();

// Calls make(name) with fresh temporary names until one is free (make
// fails with EEXIST for a name that is taken): 0 with name set, or the
// error that stopped it.
template <typename Make> TError WithFreeName(std::string &name, Make make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TempName();
        if (make(name.c_str()))
            return 0;
        if (errno != EEXIST)
            return LastError();
    }
    return EEXIST;
}

// The one rule of what a failure of a replace's step means. Where the file
// system or the user's rights refuse (a folder that takes no new file, an
// owner, mode, attribute or flag a new file may not be given, a mount point
// or another device that rename will not touch), the target is written in
// place instead, as any program writing to it would, for the reason of the
// step that was refused; anything else (the disk failed, is full, memory
// ran out) fails the save.
TResult InPlaceOrFail(TError error, TInPlaceReason reason);

// ---- The metadata (PosixMetadata.cpp) ----

// Gives the new file open as to the flags of the file from, before its text.
TResult CopyFlags(int from, int to);
// Gives the new file open as fd the owner and group of the file that was,
// before its text: a refusal (no right to give a file away) sends the save
// to write in place before a whole copy is written.
TResult GiveOwner(const struct stat &was, int fd);
// Gives the new file open as to the owner, group, extended attributes (the
// ACL among them) and mode of the file from, as was: after its text.
TResult KeepAttributes(int from, const struct stat &was, int to);

// ---- Holding a file (PosixHold.cpp) ----

// How a held file answers another program that opens it meanwhile.
enum class TGiving {
    Way,      // lets it in at once; the holder learns of it (GaveWay) and stops
    Nothing,  // keeps it out until the hold ends (at most fs.lease-break-time)
};

// One descriptor of a regular file held for a save or a load: a lock that
// other Quorvanes respect (exclusive for a save, shared for a load), then,
// where the system gives one, a lease that tells of other programs' opens:
// a read lease (readers go ahead; a writer's open breaks it) or a write
// lease (any other open breaks it).
class THold {
public:
    THold() = default;
    ~THold() { Release(); }
    THold(const THold &) = delete;
    THold &operator=(const THold &) = delete;

    // The one way a file is held, by save and load alike: fd (which the
    // hold does not own) locked, exclusive or shared; then between, where
    // given (a save's open for writing, which must come after the lock);
    // then whether it is still the file of its name; then the lease:
    // F_RDLCK (fd must be the process's only descriptor of the file that is
    // open for writing: none) or F_WRLCK (the only descriptor of the file at
    // all). Done, Refused(kInUse) where another holds it, Refused(kLostName)
    // where it lost its last name since it was opened, or what between
    // answered; where it fails, nothing is held.
    TResult Take(int fd, bool exclusive, int lease, TGiving giving, const std::function<TResult()> &between = {});
    // Whether another program opened the file meanwhile and was let in:
    // asked of the kernel too, so that a lease broken while its signal was
    // blocked is seen. From then on the hold has no lease.
    bool GaveWay();
    // Gives the lease up, keeping the lock.
    void Unlease();
    // Gives the lock and the lease up (the descriptor stays open).
    void Release();
    // Leaves lock and lease to the descriptor, whose close ends them: only
    // for a lease that gives no way.
    void Keep();

private:
    TResult Lock(int fd, bool exclusive);
    TResult Lease(int type, TGiving giving);

    int Fd_ = -1;
    int Slot_ = -1;  // where the signal's handler finds a lease that gives way
    bool Leased_ = false;
};

// Whether a save's hold gave way to another program: asked by the writes and
// flushes of the new file, so that a save that can no longer replace the
// file stops at once.
bool AnyGaveWay();

// A file in use for a moment (an indexer that reads it as the save begins,
// another Quorvane's load) is tried again, for at most kPatience, every
// 10 ms: attempt answers Refused(kInUse) while the file is in use.
inline constexpr int kPatienceMs = 250;
template <typename Attempt> TResult Patiently(Attempt attempt)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    for (;;) {
        const TResult result = attempt();
        if (result.Kind != TResult::Refused || result.Error != kInUse || std::chrono::steady_clock::now() >= end)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- The new file (PosixTempFile.cpp) ----

// A save's new file in the target's folder: its states and calls are at the
// top of PosixTempFile.cpp.
class TTempFile {
public:
    enum class TState { Empty, Unnamed, Named, Exchanged, Kept, Placed };

    TTempFile() = default;
    ~TTempFile();
    TTempFile(const TTempFile &) = delete;
    TTempFile &operator=(const TTempFile &) = delete;

    // A new file in folder (a handle the caller keeps open), with mode.
    TResult Make(int folder, mode_t mode);
    // Its descriptor, open for writing until it is flushed (a named file)
    // or placed.
    int Fd() const;
    TResult Flush(TFileIO &io);
    TResult Name();
    // Exchanges it with the target in the folder; the error as a refusal.
    TResult Exchange(const std::string &target);
    // Exchanged: whether what it took the name from is the file was (or is
    // gone, so nothing was taken from another file).
    bool Holds(const struct stat &was) const;
    // Where the file system cannot exchange: keeps the old file at target
    // under a temporary name of its own, so that it can be put back, and
    // renames the new one over it; the rename's error as a refusal. Where
    // the old file cannot be kept (no hard links), nothing is done: still
    // Named.
    TResult KeepOld(const std::string &target);
    TState State() const { return State_; }
    // Exchanged or kept: puts the old file back; false where that failed,
    // and both texts are kept.
    bool Undo(const std::string &target);
    void Finish();
    TResult RenameOver(const std::string &target);
    // Closes its descriptor, if still open, whose close then changes nothing.
    void Close(TFileIO &io);
    void Drop();

private:
    void Expect(const char *call, std::initializer_list<TState> states) const;
    TResult MakeNamed(mode_t mode);
    void Forget();

    TState State_ = TState::Empty;
    int Folder_ = -1;
    TFd Fd_;
    std::string Name_;  // its temporary name in the folder, while it has one
};

// ---- The targets (PosixTarget.cpp) ----

// A name with nothing at its end: a new file, name in folder.
std::unique_ptr<TTarget> NewNameTarget(TFd folder, std::string name);
// A file that is not a regular file (a device, a FIFO), opened for writing.
std::unique_ptr<TTarget> StreamTarget(TFd file);
// The file at named on a share that opens files for writing only to
// truncate them (refused: the error such an open gave): replaced by a new
// file. Done with target set, or the refusal.
TResult ShareTarget(const TNamed &named, TError refused, std::unique_ptr<TTarget> &target);
// The regular file found at named (path: a path handle of it, kept; st:
// what it is), held for the save and located: done with target set;
// Refused(kInUse) where another program holds it beyond a moment or it is
// no longer the file of its name; or the refusal of its open for writing
// (a share's EOPNOTSUPP among them).
TResult RegularTarget(TFd path, const struct stat &st, const TNamed &named, std::unique_ptr<TTarget> &target);

}  // namespace filesys::posix
