// A save's targets on Linux, one small one per kind of what the name leads
// to: a new name, a regular file, a device or FIFO, a file on a share. The
// three that take a new file share its making and its replace (TReplacing):
// the new file (TTempFile) is made in the folder that holds the target,
// taken once as a handle, and every later step works relative to it: the
// new file, its name, the replace and the folder's flush. No step looks
// the name up again (FolderOfFile finds the folder from the name's own,
// held since the name was looked up).
//
// A regular file is held from its opening to the end (THold::Take). Before
// its new file is given the old one's attributes, and again just before it
// is named and replaces the old one, the folder's entry is checked to still
// be the file opened at the start (StillAt): where another file holds the
// name, the save is refused as in use; where the file was only moved,
// nothing more is done in that folder and the text is written in place
// through the file opened at the start. Its replace exchanges the new file
// and the old one (renameat2 with RENAME_EXCHANGE) and then looks at what
// it took the name from: where that is not the file held, or another
// program opened the held file for writing meanwhile (the hold gave way),
// the two are exchanged back and the save is refused as in use, so that
// what the other program wrote keeps the name. Where the file system cannot
// exchange, the old file is kept under a temporary name of its own while
// the new one is renamed over it, and put back in the same way; where it
// has no hard links either, the hold is asked just before a plain rename.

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

// Whether the folder's entry name is still the file open as fd (was: what
// it was when it was opened). Where another file holds the name (another
// program's save put its own file there, whatever became of this one), the
// save is refused as in use and that file keeps the name; where the file
// was only moved, with nothing at the name, it is written in place where it
// now is.
TResult StillAt(int folder, const std::string &name, const struct stat &was, int fd)
{
    TWhere where = TWhere::AtItsName;
    if (const TResult result = WhereIs(folder, name, was, fd, where))
        return InPlaceOrFail(result.Error, TReason::NoFolder);
    switch (where) {
    case TWhere::AtItsName:
        return kDone;
    case TWhere::NameTaken:
        return Refused(kInUse);
    case TWhere::Moved:
    case TWhere::Removed:
        break;
    }
    return InPlace(TReason::FolderChanged);
}

// The folder that holds the file open as fd, found at named (st: what it
// was), as a handle, with the file's name in it: the name's own folder,
// held from the start, where the name's last part is no link; else the
// folder of the path the system gives for the file (a link followed),
// taken by that path. Either is then checked to hold the file at its name
// (StillAt), so that a folder replaced by a link meanwhile is no folder of
// the file's. Where the folder cannot be found or looked into, what the one
// rule makes of it (NoFolder).
TResult FolderOfFile(const TNamed &named, int fd, const struct stat &st, TFd &folder, std::string &name)
{
    struct stat entry {};
    const bool found = ::fstatat(named.Folder.Get(), named.Last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT)
        return InPlaceOrFail(LastError(), TReason::NoFolder);
    if (found && S_ISLNK(entry.st_mode)) {
        std::string path;
        if (const TError error = PathOf(fd, named.Given, path))
            return InPlaceOrFail(error, TReason::NoFolder);
        folder = TFd(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.Get() < 0)
            return InPlaceOrFail(LastError(), TReason::NoFolder);
        name = BaseOf(path);
        return StillAt(folder.Get(), name, st, fd);
    }
    folder = TFd(::fcntl(named.Folder.Get(), F_DUPFD_CLOEXEC, 0));
    if (folder.Get() < 0)
        return RefusedNow();
    name = named.Last;
    if (found)
        return SameFile(entry, st) ? kDone : Refused(kInUse);
    return StillAt(folder.Get(), name, st, fd);  // nothing at the name: moved or removed
}

// Whether an existing file may be written, asked of the file found (the
// system's own answer for permissions, ACLs and read-only mounts).
TResult Writable(const TNamed &named, int fd)
{
    if (::faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0)
        return kDone;
    if (errno != EINVAL && errno != ENOSYS)
        return RefusedNow();
    // A kernel before 5.8 asks by the name, which leads to the same file.
    return ::faccessat(named.Folder.Get(), named.Last.c_str(), W_OK, AT_EACCESS) == 0 ? kDone : RefusedNow();
}

// What the targets that take a new file share: the folder, the target's
// name in it, and the new file.
class TReplacing : public TTarget {
protected:
    TReplacing(TFd folder, std::string name) : Folder_(std::move(folder)), Name_(std::move(name)) {}

    // A new file is created with mode 0666, as any program's would be, so
    // that the umask or the folder's default ACL decides what it gets; one
    // that is to replace a file is private until it has that file's
    // attributes.
    TResult MakeNew(mode_t mode, THandle &file)
    {
        if (const TResult result = New_.Make(Folder_.Get(), mode))
            return result;
        file = New_.Fd();
        return kDone;
    }

    // The new file's text is flushed before it is named, and naming it is
    // the last call before the replace: a save killed between the two
    // leaves the new file under its temporary name, anywhere else nothing.
    // An unnamed file is named through its descriptor, which is closed
    // after the replace; its text was flushed, and the replace has put it in
    // place, so a failing close then changes nothing and is not reported.
    TResult Place(TFileIO &io)
    {
        if (const TResult result = New_.RenameOver(Name_))
            return InPlaceOrFail(result.Error, TReason::RenameRefused);
        Placed(io);
        return kDone;
    }

    // After the replace: the new file closed, the replace made durable
    // (whose failure changes nothing the user sees).
    void Placed(TFileIO &io)
    {
        New_.Close(io);
        const TFd folder(::openat(Folder_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.Get() >= 0)
            ::fsync(folder.Get());
    }

    TFd Folder_;        // the folder that holds the target (a new name: the name's folder)
    std::string Name_;  // the target's name in that folder
    TTempFile New_;
};

// A name with nothing at its end: the new file takes it; where the folder
// takes no new file, the name is created and written as any program would.
class TNewName final : public TReplacing {
public:
    TNewName(TFd folder, std::string name) : TReplacing(std::move(folder), std::move(name)) {}

    TResult Create(THandle &file) override { return MakeNew(0666, file); }

    TResult Replace(TFileIO &io) override
    {
        if (const TResult result = New_.Flush(io))
            return result;
        if (const TResult result = New_.Name())
            return result;
        return Place(io);
    }

    TResult OpenInPlace(THandle &file, TInPlace &how) override
    {
        New_.Drop();
        const int fd =
            ::openat(Folder_.Get(), Name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return RefusedNow();
        file = fd;
        how = TInPlace::WriteOnly;
        return kDone;
    }
};

// A device or FIFO, opened for writing (without blocking, so that a FIFO
// with no reader failed at once): nothing else can stand in for it.
class TStream final : public TTarget {
public:
    explicit TStream(TFd file) : File_(std::move(file)) {}

    TResult Create(THandle &) override { return InPlace(TReason::NotAFile); }
    TResult Replace(TFileIO &) override { return InPlace(TReason::NotAFile); }

    TResult OpenInPlace(THandle &file, TInPlace &how) override
    {
        const int fd = ::fcntl(File_.Get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return RefusedNow();
        Block(fd);
        file = fd;
        how = TInPlace::Stream;
        return kDone;
    }

private:
    TFd File_;
};

// A file on a share that cannot be written in place: replaced by a new file
// that keeps its permissions where the share takes any (a refusal leaves
// the share's own). Where a step would write it in place, the save fails
// with the refusal that decided it, which says why (a read-only share, no
// permission), or else the share's own.
class TShare final : public TReplacing {
public:
    TShare(TFd folder, std::string name, TFd file, const struct stat &st, TError refused)
        : TReplacing(std::move(folder), std::move(name)), File_(std::move(file)), Stat_(st), Mode_(st.st_mode & 07777),
          Refused_(refused)
    {
    }

    TResult Create(THandle &file) override { return Here(MakeNew(0600, file)); }

    TResult Replace(TFileIO &io) override
    {
        if (::fchmod(New_.Fd(), Mode_) != 0) {
            if (const TResult result = InPlaceOrFail(LastError(), TReason::None); result.Kind == TResult::Refused)
                return result;
        }
        if (const TResult result = New_.Flush(io))
            return result;
        if (const TResult result = New_.Name())
            return Here(result);
        // Another program's file at the name (its save moved this one away)
        // keeps it.
        if (const TResult result = StillAt(Folder_.Get(), Name_, Stat_, File_.Get()))
            return Here(result);
        return Here(Place(io));
    }

    TResult OpenInPlace(THandle &, TInPlace &) override
    {
        New_.Drop();
        return Refused(Refused_);
    }

private:
    TResult Here(const TResult &result) const
    {
        if (result.Kind != TResult::InPlace)
            return result;
        return Refused(result.Error != 0 ? result.Error : Refused_);
    }

    TFd File_;  // a path handle of the file found (O_PATH)
    struct stat Stat_ {};
    mode_t Mode_;
    TError Refused_;  // what a write in place answers
};

// A regular file, held through File_ from its opening to the end of the save.
class TRegular final : public TReplacing {
public:
    TRegular(TFd path, const struct stat &st) : TReplacing(TFd(), std::string()), Stat_(st), Path_(std::move(path)) {}

    // Holds the regular file found at named: one descriptor open for
    // reading, under the save's lock; then the open a plain save would make
    // of it for writing, so that the system's refusal (a read-only file, a
    // read-only mount) comes first; then a read lease, which lets readers in
    // and gives way to a writer. A file that may not be read is held by the
    // descriptor open for writing, under a write lease. A file in use for a
    // moment is tried again (Patiently), the same file: its name is not
    // looked up again.
    TResult Hold(const TNamed &named)
    {
        if (const TResult result = named.Copy(Named_))
            return result;
        const TResult held = Patiently([&] {
            const TResult result = TryHold();
            if (result)
                File_.Reset();  // nothing held while it waits: no lock, no descriptor that a write lease would meet
            return result;
        });
        return held.Kind == TResult::Refused && held.Error == kLostName ? Refused(kInUse) : held;
    }

    // Learns which folder holds the file and takes it: only for a file with
    // one name, the only kind a new file can stand in for. Where that is
    // refused, or the file was moved, the file opened is written in place;
    // where another file now holds its name, the save is refused as in use.
    TResult Locate()
    {
        if (Stat_.st_nlink != 1) {
            Why_ = TReason::OtherNames;
            return kDone;
        }
        const TResult result = FolderOfFile(Named_, File_.Get(), Stat_, Folder_, Name_);
        Why_ = result.Reason;
        return result.Kind == TResult::Refused ? result : kDone;
    }

    TResult Create(THandle &file) override
    {
        if (Why_ != TReason::None)
            return InPlace(Why_);
        if (const TResult result = MakeNew(0600, file))
            return result;
        if (const TResult result = CopyFlags(File_.Get(), New_.Fd()))
            return result;
        return GiveOwner(Stat_, New_.Fd());
    }

    TResult Replace(TFileIO &io) override
    {
        if (const TResult result = StillThere())
            return result;
        if (const TResult result = KeepAttributes(File_.Get(), Stat_, New_.Fd()))
            return result;
        if (const TResult result = New_.Flush(io))
            return result;
        if (Hold_.GaveWay())
            return Refused(kInUse);
        if (const TResult result = StillThere())
            return result;
        if (const TResult result = New_.Name())
            return result;
        TResult taken = New_.Exchange(Name_);
        if (taken.Kind == TResult::Refused && NoExchange(taken.Error)) {
            taken = New_.KeepOld(Name_);
            if (!taken && New_.State() == TTempFile::TState::Named) {
                // Nor can the old file be kept: only a rename, which cannot
                // be undone, so the hold is asked just before it.
                if (Hold_.GaveWay())
                    return Refused(kInUse);
                return Place(io);
            }
        }
        if (taken)
            return InPlaceOrFail(taken.Error, TReason::RenameRefused);
        // Exchanged (whose old file is the one held unless another program
        // put its own at the name meanwhile) or kept: where another program
        // opened the held file meanwhile, it is put back at its name.
        if ((New_.State() == TTempFile::TState::Exchanged && !New_.Holds(Stat_)) || Hold_.GaveWay()) {
            if (New_.Undo(Name_))
                New_.Drop();
            return Refused(kInUse);
        }
        New_.Finish();
        Hold_.Release();
        File_.Reset();
        Placed(io);
        return kDone;
    }

    // Through the file opened at the start, also where it was moved since,
    // held until the write ends.
    TResult OpenInPlace(THandle &file, TInPlace &how) override
    {
        New_.Drop();
        if (const TResult result = HoldForWriting())
            return result;
        const int fd = ::fcntl(File_.Get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return RefusedNow();
        Block(fd);
        file = fd;
        how = Readable_ ? TInPlace::ReadWrite : TInPlace::WriteOnly;
        return kDone;
    }

private:
    TResult TryHold()
    {
        Readable_ = Writable_ = false;
        TFd reading;
        if (const TResult result = Reopen(Named_, Path_.Get(), Stat_, O_RDONLY | O_NONBLOCK, reading);
            result.Error != EACCES && result)
            return result;
        TFd writing;
        const auto block = [&] {
            Block(File_.Get());
            return kDone;
        };
        if (reading.Get() >= 0) {
            File_ = std::move(reading);
            Readable_ = true;
            return Hold_.Take(File_.Get(), true, F_RDLCK, TGiving::Way, [&] {
                if (const TResult result = Reopen(Named_, Path_.Get(), Stat_, O_WRONLY | O_NONBLOCK, writing))
                    return result;
                writing.Reset();
                return block();
            });
        }
        if (const TResult result = Reopen(Named_, Path_.Get(), Stat_, O_WRONLY | O_NONBLOCK, writing))
            return result;
        File_ = std::move(writing);
        Writable_ = true;
        return Hold_.Take(File_.Get(), true, F_WRLCK, TGiving::Way, block);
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
            TFd both;
            bool readable = true;
            if (const TResult result = Patiently([&] {
                    readable = true;
                    TResult opened = Reopen(Named_, Path_.Get(), Stat_, O_RDWR | O_NONBLOCK, both);
                    if (opened.Kind == TResult::Refused && opened.Error == EACCES) {
                        readable = false;
                        opened = Reopen(Named_, Path_.Get(), Stat_, O_WRONLY | O_NONBLOCK, both);
                    }
                    return opened;
                }))
                return result.Error == kLostName ? Refused(kInUse) : result;
            Block(both.Get());
            File_ = std::move(both);
            Readable_ = readable;
            Writable_ = true;
        }
        const TResult held = Patiently([&] { return Hold_.Take(File_.Get(), true, F_WRLCK, TGiving::Nothing); });
        if (held.Kind == TResult::Refused && held.Error == kLostName) {
            // Removed since it was opened: the text would go nowhere.
            TWhere where = TWhere::Removed;
            if (Folder_.Get() >= 0 && !WhereIs(Folder_.Get(), Name_, Stat_, File_.Get(), where) &&
                where == TWhere::NameTaken)
                return Refused(kInUse);
            return Refused(ENOENT);
        }
        if (held)
            return held;
        InPlaceHeld_ = true;
        return kDone;
    }

    TResult StillThere() const { return StillAt(Folder_.Get(), Name_, Stat_, File_.Get()); }

    struct stat Stat_ {};          // what the file was when it was opened
    TFd File_;                     // the held descriptor
    THold Hold_;                   // the lock and the lease on File_
    bool Readable_ = false;        // File_ can read the file
    bool Writable_ = false;        // File_ can write the file
    bool InPlaceHeld_ = false;     // held for a write in place
    TNamed Named_;                 // the name the file was found at
    TFd Path_;                     // a path handle of the file (O_PATH), opened again for a write in place
    TReason Why_ = TReason::None;  // why no new file can stand in for it, if none can
};

}  // namespace

std::unique_ptr<TTarget> NewNameTarget(TFd folder, std::string name)
{
    return std::make_unique<TNewName>(std::move(folder), std::move(name));
}

std::unique_ptr<TTarget> StreamTarget(TFd file)
{
    return std::make_unique<TStream>(std::move(file));
}

// A file on a share that opens an existing file for writing only to
// truncate it (GNOME's network shares, through gvfs, answer any other open
// for writing with EOPNOTSUPP): found without opening it for writing (the
// system follows a link at the name's end as it would for the open),
// refused with the system's reason where it may not be written, and
// replaced as a new file is, by a new file beside it. It cannot be written
// in place there (a write in place answers the share's refusal), and no
// lock or lease is had.
TResult ShareTarget(const TNamed &named, TError refused, std::unique_ptr<TTarget> &target)
{
    TFd file(::openat(named.Folder.Get(), named.Last.c_str(), O_PATH | O_CLOEXEC));
    if (file.Get() < 0)
        return RefusedNow();
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        return RefusedNow();
    if (!S_ISREG(st.st_mode))
        return Refused(refused);
    if (const TResult result = Writable(named, file.Get()))
        return result;
    TFd folder;
    std::string name;
    if (const TResult result = FolderOfFile(named, file.Get(), st, folder, name))
        return result.Kind == TResult::InPlace ? Refused(result.Error != 0 ? result.Error : refused) : result;
    target = std::make_unique<TShare>(std::move(folder), std::move(name), std::move(file), st, refused);
    return kDone;
}

TResult RegularTarget(TFd path, const struct stat &st, const TNamed &named, std::unique_ptr<TTarget> &target)
{
    auto held = std::make_unique<TRegular>(std::move(path), st);
    if (const TResult result = held->Hold(named))
        return result;
    if (const TResult result = held->Locate())
        return result;
    target = std::move(held);
    return kDone;
}

}  // namespace filesys::posix
