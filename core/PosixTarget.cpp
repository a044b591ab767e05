// A save's target on Linux: the new file beside it, the replace, and the
// write in place.
//
// Every step after the target's opening works relative to one handle on the
// folder that holds the file the system opened, taken once: the new file,
// its name, the replace and the folder's flush. Before the new file is
// given the old one's owner, and again just before it is named and replaces
// the old one, the folder's entry is checked to still be the file opened at
// the start; if it is not (the folder or the file was moved meanwhile),
// nothing more is done in that folder and the text is written in place
// through the file opened at the start.
//
// The replace exchanges the new file and the old one (renameat2 with
// RENAME_EXCHANGE) and then looks at what it took the name from: where that
// is not the file held, or another program opened the held file for writing
// meanwhile (the hold gave way), the two are exchanged back and the save is
// refused as in use, so that what the other program wrote keeps the name.
// Where the file system cannot exchange, the new file is renamed over the
// old one.

#include "core/PosixFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace filesys::posix {
namespace {

using TReason = TInPlaceReason;

class TPosixTarget final : public TTarget {
public:
    // What the target is; each kind is written as it must be.
    enum class TKind {
        NewName,  // nothing at the name: a new file, Name_ in Folder_
        Regular,  // a regular file, held (Hold_) through File_
        Other,    // a device or FIFO, opened for writing: only written in place
        Share,    // a regular file on a share that cannot be written in place
    };

    TPosixTarget(TKind kind, TFd file, TFd folder, std::string name, const struct stat &st)
        : Kind_(kind), File_(std::move(file)), Stat_(st), Folder_(std::move(folder)), Name_(std::move(name))
    {
    }

    ~TPosixTarget() override
    {
        Drop();
        Hold_.Release();
    }

    // Holds the regular file open as path (found by name): one descriptor
    // open for reading, under the save's lock; then the open a plain save
    // would make of it for writing, so that the system's refusal (a
    // read-only file, a read-only mount) comes first; then a read lease,
    // which lets readers in and gives way to a writer. A file that may not
    // be read is held by the descriptor open for writing, under a write
    // lease. moved: the file lost its name before it was locked.
    TResult Hold(TFd path, const std::string &name, bool &moved)
    {
        moved = false;
        OpenedAs_ = name;
        Path_ = std::move(path);
        TFd reading(Reopen(Path_.Get(), name, O_RDONLY, moved));
        if (moved)
            return kDone;
        if (reading.Get() < 0 && errno != EACCES)
            return OpenFailure();
        if (reading.Get() >= 0) {
            if (const TResult result = Hold_.Lock(reading.Get(), true))
                return result;
        }
        TFd writing(Reopen(Path_.Get(), name, O_WRONLY, moved));
        if (moved)
            return kDone;
        if (writing.Get() < 0)
            return OpenFailure();
        if (reading.Get() >= 0) {
            writing.Reset();
            File_ = std::move(reading);
            Readable_ = true;
        } else {
            File_ = std::move(writing);
            Writable_ = true;
            if (const TResult result = Hold_.Lock(File_.Get(), true))
                return result;
        }
        Block(File_.Get());
        if (const TResult result = Gone(File_.Get(), moved); result || moved)
            return result;
        return Hold_.Lease(Writable_ ? F_WRLCK : F_RDLCK, TGiving::Way);
    }

    // Learns where the file opened lies and takes its folder: only for a
    // file with one name, the only kind a new file can stand in for. Where
    // that is refused, or the folder's entry is no longer the file, the
    // file opened is written in place.
    TResult Locate(const std::string &name)
    {
        if (Stat_.st_nlink != 1) {
            Why_ = TReason::OtherNames;
            return kDone;
        }
        std::string path;
        TResult step = kDone;
        if (const TError error = PathOf(File_.Get(), name, path)) {
            step = InPlaceOrFail(error, TReason::NoFolder);
        } else {
            Folder_ = TFd(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (Folder_.Get() < 0) {
                step = InPlaceOrFail(LastError(), TReason::NoFolder);
            } else {
                Name_ = BaseOf(path);
                step = StillThere();
            }
        }
        Why_ = step.Reason;
        return step.Kind == TResult::Refused ? step : kDone;
    }

    // A new file is created with mode 0666, as any program's would be, so
    // that the umask or the folder's default ACL decides what it gets; one
    // that is to replace a file is private until it has that file's
    // attributes. Unnamed (O_TMPFILE) where the file system has such files.
    TResult Create(THandle &file) override
    {
        if (Kind_ == TKind::Other)
            return InPlace(TReason::NotAFile);
        if (Kind_ == TKind::Regular && Why_ != TReason::None)
            return InPlace(Why_);
        const mode_t mode = Kind_ == TKind::NewName ? 0666 : 0600;
        TFd fd;
        TResult step = CreateUnnamed(mode, fd);
        if (!step && fd.Get() < 0)
            step = CreateNamed(mode, fd);
        if (!step && Kind_ == TKind::Regular)
            step = CopyFlags(File_.Get(), fd.Get());
        if (step) {
            fd.Reset();
            Drop();
            return OnShare(step);
        }
        file = fd.Release();
        return kDone;
    }

    // The new file's text is flushed before it is named, and naming it is
    // the last call before the replace: a save killed between the two
    // leaves the new file under its temporary name, anywhere else nothing.
    // An unnamed file is named through its descriptor, which is closed
    // after the replace; its text was flushed, and the replace has put it in
    // place, so a failing close then changes nothing and is not reported.
    TResult Replace(THandle file, TFileIO &io) override
    {
        const int fd = Fd(file);
        const bool unnamed = Unnamed_;
        const auto fail = [&](TResult step) {
            if (unnamed)
                io.Close(file);
            Drop();
            return OnShare(step);
        };
        TResult step = kDone;
        if (Kind_ == TKind::Regular) {
            if (step = StillThere(); !step)
                step = KeepAttributes(File_.Get(), Stat_, fd);
        }
        // The file on a share keeps its permissions where the share takes
        // any (a refusal leaves the share's own).
        if (Kind_ == TKind::Share && ::fchmod(fd, Stat_.st_mode & 07777) != 0) {
            if (const TResult refused = InPlaceOrFail(LastError(), TReason::None); refused.Kind == TResult::Refused)
                step = refused;
        }
        if (step) {
            io.Close(file);
            Drop();
            return OnShare(step);
        }
        if (const TResult synced = io.Sync(file)) {
            io.Close(file);
            Drop();
            return synced;
        }
        if (!unnamed) {
            if (const TResult closed = io.Close(file)) {
                Drop();
                return closed;
            }
        }
        if (Kind_ == TKind::Regular) {
            if (Hold_.GaveWay())
                return fail(Refused(kInUse));
            if (step = StillThere(); step)
                return fail(step);
        }
        if (unnamed) {
            if (step = NameUnnamed(fd); step)
                return fail(step);
        }
        if (step = PutInPlace(); step)
            return fail(step);
        if (unnamed)
            io.Close(file);
        Hold_.Release();
        File_.Reset();
        // Makes the replace durable; its failure changes nothing the user sees.
        const TFd folder(::openat(Folder_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.Get() >= 0)
            ::fsync(folder.Get());
        return kDone;
    }

    // Through the file opened at the start, also where it was moved since:
    // a device or FIFO as it was opened (write-only and without blocking
    // first, so that a FIFO with no reader failed at once); a regular file
    // through a descriptor that holds it until the write ends.
    TResult OpenInPlace(THandle &file, TInPlace &how) override
    {
        Drop();
        if (Kind_ == TKind::Share)
            return Refused(Refused_);
        if (Kind_ == TKind::NewName) {
            const int fd =
                ::openat(Folder_.Get(), Name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0)
                return RefusedNow();
            file = fd;
            how = TInPlace::WriteOnly;
            return kDone;
        }
        if (Kind_ == TKind::Regular) {
            if (const TResult result = HoldForWriting())
                return result;
        }
        const int fd = ::fcntl(File_.Get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return RefusedNow();
        Block(fd);
        file = fd;
        how = Kind_ == TKind::Other ? TInPlace::Stream : Readable_ ? TInPlace::ReadWrite : TInPlace::WriteOnly;
        return kDone;
    }

    // Refused: the error that a write in place answers on a share.
    void SetRefused(TError refused) { Refused_ = refused; }

private:
    // The file open as path opened again with flags: through /proc, or else
    // by the name, which must lead to the same file (moved where it does
    // not).
    TFd Reopen(int path, const std::string &name, int flags, bool &moved) const
    {
        flags |= O_NONBLOCK | O_CLOEXEC;
        TFd fd(::open(ProcName(path).c_str(), flags));
        if (fd.Get() >= 0 || errno != ENOENT)
            return fd;
        fd = TFd(::open(name.c_str(), flags));
        struct stat st {};
        if (fd.Get() >= 0 && (::fstat(fd.Get(), &st) != 0 || !SameFile(st, Stat_))) {
            moved = true;
            fd.Reset();
        }
        return fd;
    }

    // A write in place keeps every other program out until it ends: the file
    // held by a descriptor open for writing (and reading, where it may be
    // read, so that its old bytes can go back), under the lock and a write
    // lease that gives no way. Nothing is written where another program was
    // let in meanwhile (it writes the file), or where one holds the file
    // open beyond the patience of the lease (Patiently).
    TResult HoldForWriting()
    {
        if (InPlaceHeld_)
            return kDone;
        if (Hold_.GaveWay())
            return Refused(kInUse);
        // A descriptor of this program opened for writing would break its
        // own lease, and the lock of the one that reads would shut out the
        // one that writes: the reading one is closed first, which ends both
        // whatever letting go of them answered.
        Hold_.Release();
        if (!Writable_) {
            File_.Reset();
            bool moved = false, readable = true;
            TFd both;
            if (const TResult result = Patiently([&] {
                    both = Reopen(Path_.Get(), OpenedAs_, O_RDWR, moved);
                    readable = both.Get() >= 0;
                    if (!readable && !moved && errno == EACCES)
                        both = Reopen(Path_.Get(), OpenedAs_, O_WRONLY, moved);
                    return both.Get() < 0 && !moved ? OpenFailure() : kDone;
                }))
                return result;
            if (moved)
                return Refused(kInUse);
            Block(both.Get());
            File_ = std::move(both);
            Readable_ = readable;
            Writable_ = true;
        }
        if (const TResult result = Patiently([&] { return Hold_.Lock(File_.Get(), true); }))
            return result;
        // Removed since it was opened: the text would go nowhere.
        bool gone = false;
        if (const TResult result = Gone(File_.Get(), gone))
            return result;
        if (gone)
            return Refused(Replaced() ? kInUse : ENOENT);
        if (const TResult result = Patiently([&] { return Hold_.Lease(F_WRLCK, TGiving::Nothing); }))
            return result;
        InPlaceHeld_ = true;
        return kDone;
    }

    // On a share the file cannot be written in place: a step that would
    // write it in place fails with the refusal that decided it, which says
    // why (a read-only share, no permission), or else the share's own.
    TResult OnShare(TResult step) const
    {
        if (Kind_ != TKind::Share || step.Kind != TResult::InPlace)
            return step;
        return Refused(step.Error != 0 ? step.Error : Refused_);
    }

    // The new file takes the name. A regular file held is exchanged with
    // it and checked (see the top of this file); where the exchange is not
    // to be had, or for a new name, it is renamed over.
    TResult PutInPlace()
    {
        if (Kind_ == TKind::Regular &&
            ::renameat2(Folder_.Get(), Temp_.c_str(), Folder_.Get(), Name_.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat st {};
            const bool ours =
                ::fstatat(Folder_.Get(), Temp_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || SameFile(st, Stat_);
            if (!ours || Hold_.GaveWay()) {
                // Where the file cannot be put back, both texts are kept:
                // the new one at the name, the other beside it.
                if (::renameat2(Folder_.Get(), Temp_.c_str(), Folder_.Get(), Name_.c_str(), RENAME_EXCHANGE) != 0)
                    Temp_.clear();
                return Refused(kInUse);
            }
            // The old file, now under the temporary name.
            ::unlinkat(Folder_.Get(), Temp_.c_str(), 0);
            Temp_.clear();
            return kDone;
        }
        if (Kind_ == TKind::Regular && errno != EINVAL && errno != ENOSYS && !Unsupported(LastError()))
            return InPlaceOrFail(LastError(), TReason::RenameRefused);
        if (::renameat(Folder_.Get(), Temp_.c_str(), Folder_.Get(), Name_.c_str()) != 0)
            return InPlaceOrFail(LastError(), TReason::RenameRefused);
        Temp_.clear();
        return kDone;
    }

    // Whether the folder's entry is still the file opened at the start:
    // where it is not, the file opened is written in place.
    TResult StillThere() const
    {
        struct stat st {};
        if (::fstatat(Folder_.Get(), Name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? InPlace(TReason::FolderChanged) : InPlaceOrFail(LastError(), TReason::NoFolder);
        return SameFile(st, Stat_) ? kDone : InPlace(TReason::FolderChanged);
    }

    // Whether another file has taken the name of the file opened, which was
    // removed meanwhile: another program's save replaced it.
    bool Replaced() const
    {
        struct stat st {};
        return Folder_.Get() >= 0 && ::fstatat(Folder_.Get(), Name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Removes the new file's name, if it has one.
    void Drop()
    {
        if (!Temp_.empty())
            ::unlinkat(Folder_.Get(), Temp_.c_str(), 0);
        Temp_.clear();
        Unnamed_ = false;
    }

    // An unnamed file in the folder (fd stays closed where the file system
    // has none). It is given its name through /proc just before the
    // replace; without /proc it is named at once by its handle.
    TResult CreateUnnamed(mode_t mode, TFd &fd)
    {
        TFd made(::openat(Folder_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (made.Get() < 0) {
            // FAT, most FUSE and network file systems.
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
                return kDone;
            return InPlaceOrFail(LastError(), TReason::FolderClosed);
        }
        struct stat own {
        }, shown{};
        if (::fstat(made.Get(), &own) != 0)
            return RefusedNow();
        if (::stat(ProcName(made.Get()).c_str(), &shown) == 0 && SameFile(own, shown)) {
            Unnamed_ = true;
            fd = std::move(made);
            return kDone;
        }
        // Naming by handle needs root before Linux 6.10.
        std::string name;
        if (WithFreeName(name, [&](const char *free) {
                return ::linkat(made.Get(), "", Folder_.Get(), free, AT_EMPTY_PATH) == 0;
            }) == 0) {
            Temp_ = std::move(name);
            fd = std::move(made);
        }
        return kDone;
    }

    // A temporary file with a name from the start.
    TResult CreateNamed(mode_t mode, TFd &fd)
    {
        std::string name;
        TFd made;
        if (const TError error = WithFreeName(name, [&](const char *free) {
                made = TFd(::openat(Folder_.Get(), free, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
                return made.Get() >= 0;
            }))
            return error == EEXIST ? Refused(EEXIST) : InPlaceOrFail(error, TReason::FolderClosed);
        Temp_ = std::move(name);
        fd = std::move(made);
        return kDone;
    }

    // Links the unnamed file into the folder: by its /proc name, which needs
    // no privilege, or else by its handle; a refusal is the /proc link's.
    TResult NameUnnamed(int fd)
    {
        std::string name;
        TError refused = 0;
        const TError error = WithFreeName(name, [&](const char *free) {
            if (::linkat(AT_FDCWD, ProcName(fd).c_str(), Folder_.Get(), free, AT_SYMLINK_FOLLOW) == 0)
                return true;
            if (errno == EEXIST)
                return false;
            refused = LastError();
            return ::linkat(fd, "", Folder_.Get(), free, AT_EMPTY_PATH) == 0;
        });
        if (error == 0) {
            Temp_ = std::move(name);
            Unnamed_ = false;
            return kDone;
        }
        if (error != EEXIST)
            return InPlaceOrFail(refused ? refused : error, TReason::FolderClosed);
        return Refused(EEXIST);
    }

    TKind Kind_;
    TFd File_;                     // Regular: the held descriptor; Other: the file opened for writing
    struct stat Stat_ {};          // what the file was when it was opened
    THold Hold_;                   // Regular: the lock and the lease on File_
    bool Readable_ = false;        // File_ can read the file
    bool Writable_ = false;        // File_ can write the file
    bool InPlaceHeld_ = false;     // held for a write in place
    std::string OpenedAs_;         // the name the file was opened by
    TFd Path_;                     // Regular: a path handle of the file (O_PATH), opened again for a write in place
    TReason Why_ = TReason::None;  // why no new file can stand in for it, if none can
    TFd Folder_;                   // the folder that holds it (a new name: the name's folder)
    std::string Name_;             // its name in that folder
    std::string Temp_;             // the new file's name in that folder, once it has one
    bool Unnamed_ = false;         // the new file awaits its name
    TError Refused_ = 0;           // Share: what a write in place answers
};

}  // namespace

std::unique_ptr<TTarget> NewFileTarget(TFd folder, std::string name)
{
    return std::make_unique<TPosixTarget>(TPosixTarget::TKind::NewName, TFd(), std::move(folder), std::move(name),
                                          (struct stat){});
}

std::unique_ptr<TTarget> OtherFileTarget(TFd file, const struct stat &st)
{
    return std::make_unique<TPosixTarget>(TPosixTarget::TKind::Other, std::move(file), TFd(), std::string(), st);
}

std::unique_ptr<TTarget> ShareTarget(TFd folder, std::string name, const struct stat &st, TError refused)
{
    auto target =
        std::make_unique<TPosixTarget>(TPosixTarget::TKind::Share, TFd(), std::move(folder), std::move(name), st);
    target->SetRefused(refused);
    return target;
}

TResult OpenRegular(TFd path, const struct stat &st, const std::string &name, std::unique_ptr<TTarget> &target,
                    bool &moved)
{
    auto held = std::make_unique<TPosixTarget>(TPosixTarget::TKind::Regular, TFd(), TFd(), std::string(), st);
    if (const TResult result = held->Hold(std::move(path), name, moved); result || moved)
        return result;
    if (const TResult result = held->Locate(name))
        return result;
    target = std::move(held);
    return kDone;
}

}  // namespace filesys::posix
