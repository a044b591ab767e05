// A save's new file on Linux, from its making beside the target to its
// taking the target's name, or its end. Its life:
//
//   state      the temporary name holds              the descriptor
//   Empty      nothing                               none
//   Unnamed    nothing: the file has no name yet     open (O_TMPFILE)
//   Named      the new file                          open, or closed once flushed
//   Exchanged  the old file: the new one took the    open, or closed
//              target's name in exchange
//   Kept       the old file, linked to it: the new   open, or closed
//              one took the target's name by a rename
//   Placed     nothing: the new file has the name    open, or closed
//
//   call        from                 to          what it does
//   Make        Empty                Unnamed     an unnamed file, where the file system has them
//                                    Named       else a file named from the start
//   Flush       Unnamed, Named       (same)      flushes the text; a named file is closed
//   Name        Unnamed, Named       Named       gives an unnamed file its temporary name
//   Exchange    Named                Exchanged   renameat2(RENAME_EXCHANGE) with the target
//   KeepOld     Named                Kept        where the file system cannot exchange: the old
//                                                file linked to a temporary name of its own,
//                                                then the new one renamed over the target
//                                    Named       where it has no hard links: nothing done
//   Undo        Exchanged            Named       exchanged back: the old file has its name again
//               Kept                 Empty       the old file renamed back over the target,
//                                                which the new one loses
//   Finish      Exchanged, Kept      Placed      the old file, under the temporary name, removed
//   RenameOver  Named                Placed      renamed over the target (or to a new name)
//   Drop        any                  Empty       a new file that has a name loses it; an
//                                                exchanged or kept pair is left as it is, both
//                                                texts kept
//
// Each call checks that it is made in a state it is made from (a call in
// any other one is a fault of the program: std::logic_error). The
// destructor drops the file, so that a save that stops anywhere, by an
// answer or by an exception, leaves no new file behind.
//
// A new file is held under an exclusive lock (flock) from its making, which
// goes with the program however it ends: before it makes one, a save
// removes from the folder the temporary files (.quorvane- and eight
// letters or digits) that no living save holds, left by saves that were
// killed where the file system has no unnamed files.

#include "core/PosixFiles.h"

#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filesys::posix {

namespace {

const char *StateName(TTempFile::TState state)
{
    switch (state) {
    case TTempFile::TState::Empty:
        return "empty";
    case TTempFile::TState::Unnamed:
        return "unnamed";
    case TTempFile::TState::Named:
        return "named";
    case TTempFile::TState::Exchanged:
        return "exchanged";
    case TTempFile::TState::Kept:
        return "kept";
    case TTempFile::TState::Placed:
        return "placed";
    }
    return "";
}

// Whether name is one that TempName gives.
bool IsTempName(const char *name)
{
    constexpr std::string_view kPrefix = ".quorvane-";
    const std::string_view text(name);
    if (text.size() != kPrefix.size() + 8 || text.substr(0, kPrefix.size()) != kPrefix)
        return false;
    for (const char c : text.substr(kPrefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Removes the temporary files in folder that no living save holds: each is
// locked, without waiting, and removed if it is still the file at its name.
// Only cleaning: whatever fails leaves a file where it is.
void RemoveDeadTempFiles(int folder)
{
    const TFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.Get() < 0)
        return;
    alignas(dirent64) char entries[8192];
    for (;;) {
        const ssize_t size = ::getdents64(listing.Get(), entries, sizeof entries);
        if (size <= 0)
            return;
        for (ssize_t at = 0; at < size;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
            at += entry->d_reclen;
            if (!IsTempName(entry->d_name))
                continue;
            const TFd file(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat held {
            }, named{};
            if (file.Get() < 0 || ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(file.Get(), &held) != 0 ||
                !S_ISREG(held.st_mode) || ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !SameFile(held, named))
                continue;
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
}

// Holds a new file under the lock that tells a later save it lives; a
// remover that took the lock first has removed its name meanwhile (false):
// then another file is made.
bool HoldNew(int fd, bool named)
{
    if (::flock(fd, LOCK_EX) != 0)
        return true;  // a file system without locks: not held
    struct stat st {};
    return !named || ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

}  // namespace

TTempFile::~TTempFile()
{
    Drop();
}

void TTempFile::Expect(const char *call, std::initializer_list<TState> states) const
{
    for (const TState state : states)
        if (State_ == state)
            return;
    throw std::logic_error(std::string("temporary file: ") + call + " in the state " + StateName(State_));
}

TResult TTempFile::Make(int folder, mode_t mode)
{
    Expect("Make", {TState::Empty});
    Folder_ = folder;
    RemoveDeadTempFiles(Folder_);
    TFd made(::openat(Folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (made.Get() < 0) {
        if (!NoUnnamedFiles(LastError()))
            return InPlaceOrFail(LastError(), TInPlaceReason::FolderClosed);
        return MakeNamed(mode);
    }
    struct stat own {
    }, shown{};
    if (::fstat(made.Get(), &own) != 0)
        return RefusedNow();
    Fd_ = std::move(made);
    HoldNew(Fd_.Get(), false);
    if (::stat(ProcName(Fd_.Get()).c_str(), &shown) == 0 && SameFile(own, shown)) {
        State_ = TState::Unnamed;
        return kDone;
    }
    // Without /proc the file is named by its handle at once (which needs
    // root before Linux 6.10), or else a named file is made.
    std::string name;
    if (WithFreeName(
            name, [&](const char *free) { return ::linkat(Fd_.Get(), "", Folder_, free, AT_EMPTY_PATH) == 0; }) == 0) {
        Name_ = std::move(name);
        State_ = TState::Named;
        return kDone;
    }
    Fd_.Reset();
    return MakeNamed(mode);
}

TResult TTempFile::MakeNamed(mode_t mode)
{
    std::string name;
    TFd made;
    if (const TError error = WithFreeName(name, [&](const char *free) {
            made = TFd(::openat(Folder_, free, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            if (made.Get() < 0)
                return false;
            if (HoldNew(made.Get(), true))
                return true;
            errno = EEXIST;  // removed as dead before it was held: another name
            return false;
        }))
        return error == EEXIST ? Refused(EEXIST) : InPlaceOrFail(error, TInPlaceReason::FolderClosed);
    Fd_ = std::move(made);
    Name_ = std::move(name);
    State_ = TState::Named;
    return kDone;
}

int TTempFile::Fd() const
{
    return Fd_.Get();
}

TResult TTempFile::Flush(TFileIO &io)
{
    Expect("Flush", {TState::Unnamed, TState::Named});
    if (const TResult synced = io.Sync(Fd_.Get()))
        return synced;
    if (State_ == TState::Named)
        return io.Close(Fd_.Release());
    return kDone;
}

TResult TTempFile::Name()
{
    Expect("Name", {TState::Unnamed, TState::Named});
    if (State_ == TState::Named)
        return kDone;
    // By its /proc name, which needs no privilege, or else by its handle; a
    // refusal is the /proc link's.
    std::string name;
    TError refused = 0;
    const TError error = WithFreeName(name, [&](const char *free) {
        if (::linkat(AT_FDCWD, ProcName(Fd_.Get()).c_str(), Folder_, free, AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        refused = LastError();
        return ::linkat(Fd_.Get(), "", Folder_, free, AT_EMPTY_PATH) == 0;
    });
    if (error == EEXIST)
        return Refused(EEXIST);
    if (error != 0)
        return InPlaceOrFail(refused ? refused : error, TInPlaceReason::FolderClosed);
    Name_ = std::move(name);
    State_ = TState::Named;
    return kDone;
}

TResult TTempFile::Exchange(const std::string &target)
{
    Expect("Exchange", {TState::Named});
    if (::renameat2(Folder_, Name_.c_str(), Folder_, target.c_str(), RENAME_EXCHANGE) != 0)
        return RefusedNow();
    State_ = TState::Exchanged;
    return kDone;
}

bool TTempFile::Holds(const struct stat &was) const
{
    Expect("Holds", {TState::Exchanged});
    struct stat st {};
    return ::fstatat(Folder_, Name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || SameFile(st, was);
}

TResult TTempFile::KeepOld(const std::string &target)
{
    Expect("KeepOld", {TState::Named});
    std::string old;
    const TError linked =
        WithFreeName(old, [&](const char *free) { return ::linkat(Folder_, target.c_str(), Folder_, free, 0) == 0; });
    if (linked != 0)
        return kDone;
    if (::renameat(Folder_, Name_.c_str(), Folder_, target.c_str()) != 0) {
        const TResult refused = RefusedNow();
        ::unlinkat(Folder_, old.c_str(), 0);
        return refused;
    }
    Name_ = std::move(old);
    State_ = TState::Kept;
    return kDone;
}

bool TTempFile::Undo(const std::string &target)
{
    Expect("Undo", {TState::Exchanged, TState::Kept});
    const bool exchanged = State_ == TState::Exchanged;
    if (exchanged ? ::renameat2(Folder_, Name_.c_str(), Folder_, target.c_str(), RENAME_EXCHANGE) != 0
                  : ::renameat(Folder_, Name_.c_str(), Folder_, target.c_str()) != 0) {
        // Where the old file cannot be put back, both texts are kept: the
        // new one at the name, the other beside it.
        Forget();
        return false;
    }
    if (exchanged) {
        State_ = TState::Named;
    } else {
        Forget();
    }
    return true;
}

void TTempFile::Finish()
{
    Expect("Finish", {TState::Exchanged, TState::Kept});
    ::unlinkat(Folder_, Name_.c_str(), 0);
    Name_.clear();
    State_ = TState::Placed;
}

TResult TTempFile::RenameOver(const std::string &target)
{
    Expect("RenameOver", {TState::Named});
    if (::renameat(Folder_, Name_.c_str(), Folder_, target.c_str()) != 0)
        return RefusedNow();
    Name_.clear();
    State_ = TState::Placed;
    return kDone;
}

void TTempFile::Close(TFileIO &io)
{
    if (Fd_.Get() >= 0)
        io.Close(Fd_.Release());
}

void TTempFile::Forget()
{
    Name_.clear();
    Fd_.Reset();
    State_ = TState::Empty;
}

void TTempFile::Drop()
{
    if (State_ == TState::Unnamed || State_ == TState::Named) {
        if (!Name_.empty())
            ::unlinkat(Folder_, Name_.c_str(), 0);
    }
    Forget();
}

}  // namespace filesys::posix
