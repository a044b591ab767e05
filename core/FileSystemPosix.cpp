// The list file's file operations on POSIX systems.
//
// A save looks its name up once, through the system (open), so that links
// are followed as the system follows them, under every protection it
// applies to them (Linux's fs.protected_symlinks among them). Every later
// step works relative to one handle on the folder that holds the file the
// system opened, taken once: the new file, its name, the replace and the
// folder's flush. Before the new file is given the old one's owner, and
// again just before it is named and replaces the old one, the folder's
// entry is checked to still be the file opened at the start; if it is not
// (the folder or the file was moved meanwhile), nothing more is done in
// that folder and the text is written in place through the file opened at
// the start.
//
// Two programs on one file: from its opening to its end a save holds the
// file with one descriptor, under a write lock of its open file description
// (which other Quorvanes' locks respect, and which goes when the process
// ends) and, where the system grants one, a write lease (refused while any
// other program has the file open, and keeping others from opening it
// meanwhile); a load holds its descriptor under a read lock and a read lease
// (refused while any program has the file open for writing) until it has
// read it. A file in use is refused with the system's busy file error.

#include "core/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

#ifndef O_PATH
#define O_PATH 0  // a plain read-only handle serves where there are no path handles
#endif

namespace filesys {
namespace {

TError LastError()
{
    return static_cast<TError>(errno);
}

// Why an open of the list failed. An open without blocking that meets
// another program's lease on the file fails at once with EAGAIN: the file
// is in use.
TError OpenError()
{
    return errno == EAGAIN ? kInUse : LastError();
}

int Fd(THandle file)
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

std::string FolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name for a temporary file that no one can guess.
std::string TempName()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long counter = 0;
    unsigned long long bits = 0;
#ifdef __linux__
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
#endif
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = static_cast<unsigned long long>(now.tv_nsec) * 6364136223846793005ULL +
               static_cast<unsigned long long>(now.tv_sec) + static_cast<unsigned long long>(::getpid());
    }
    bits ^= ++counter * 0x9E3779B97F4A7C15ULL;
    std::string name = ".quorvane-";
    for (int i = 0; i < 8; ++i, bits /= sizeof kLetters - 1)
        name += kLetters[bits % (sizeof kLetters - 1)];
    return name;
}

// Calls make(name) with fresh temporary names until one is free (make
// fails with EEXIST for a name that is taken): 0 with name set, or the
// error that stopped it.
template <typename Make> int WithFreeName(std::string &name, Make make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TempName();
        if (make(name.c_str()))
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// The name under which the system shows an open descriptor, where /proc is.
std::string ProcName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr TStep kDone{TStep::Done, 0};

constexpr TStep InPlace(TInPlaceReason reason)
{
    return {TStep::InPlace, 0, reason};
}

// ENOTSUP and EOPNOTSUPP, which are one code on Linux and two elsewhere.
bool Unsupported(int error)
{
#if ENOTSUP != EOPNOTSUPP
    if (error == ENOTSUP)
        return true;
#endif
    return error == EOPNOTSUPP;
}

using TReason = TInPlaceReason;

// The one rule of what a failure of a replace's step means. Where the file
// system or the user's rights refuse (a folder that takes no new file, an
// owner, mode, attribute or flag a new file may not be given, a mount point
// or another device that rename will not touch), the target is written in
// place instead, as any program writing to it would, for the reason of the
// step that was refused; anything else (the disk failed, is full, memory
// ran out) fails the save.
TStep Answer(int error, TReason reason)
{
    const bool refused = error == EPERM || error == EACCES || error == EROFS || error == ENOSYS || Unsupported(error) ||
                         error == EINVAL || error == E2BIG || error == EBUSY || error == EXDEV;
    return refused ? InPlace(reason) : TStep{TStep::Failed, static_cast<TError>(error)};
}

// Follows a name's symbolic links by hand, for a system without /proc,
// which cannot say where the file it opened lies.
TError Resolve(const std::string &name, std::string &path)
{
    std::string current = name;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0)
            return LastError();
        if (!S_ISLNK(st.st_mode)) {
            path = std::move(current);
            return 0;
        }
        std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0)
            return LastError();
        if (static_cast<std::size_t>(n) >= link.size())
            return ENAMETOOLONG;
        link.resize(static_cast<std::size_t>(n));
        if (!link.empty() && link.front() != '/') {
            const std::size_t slash = current.rfind('/');
            if (slash != std::string::npos)
                link.insert(0, current, 0, slash + 1);
        }
        current = std::move(link);
    }
    return ELOOP;
}

// Where the file open as fd lies: what /proc says, or else the name's
// links followed by hand.
TError PathOf(int fd, const std::string &name, std::string &path)
{
    std::string link(static_cast<std::size_t>(PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(ProcName(fd).c_str(), link.data(), link.size());
    if (n > 0 && static_cast<std::size_t>(n) < link.size() && link.front() == '/') {
        link.resize(static_cast<std::size_t>(n));
        path = std::move(link);
        return 0;
    }
    return Resolve(name, path);
}

// Descriptors opened without blocking (so that a FIFO with no peer fails or
// ends at once) block again for the reads and writes.
void Block(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

#ifdef __linux__
// What was written goes to the disk now, without waiting for it: the disk
// works while the next part of the text is made, and the fsync that ends a
// save finds most of it there. Only a hint: a file that takes none (a pipe)
// is written all the same.
void StartWriteBack(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Whether an attribute call's failure says that there is no such attribute:
// ENODATA, or ENOTSUP from a file system that has no extended attributes
// at all (FUSE file systems answer so).
bool NoSuchAttribute(int error)
{
    return error == ENODATA || Unsupported(error);
}

// Calls fill(buffer, size) with a large enough buffer, as the attribute calls
// want: size 0 asks for the size, and ERANGE means that it grew meanwhile.
template <typename Fill> ssize_t Fetch(std::string &data, Fill fill)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const ssize_t size = fill(nullptr, 0);
        if (size <= 0) {
            data.clear();
            return size;
        }
        data.resize(static_cast<std::size_t>(size));
        const ssize_t got = fill(data.data(), data.size());
        if (got >= 0) {
            data.resize(static_cast<std::size_t>(got));
            return got;
        }
        if (errno != ERANGE)
            return got;
    }
    errno = ERANGE;
    return -1;
}

// The names in a list that the attribute calls give: each ended by a NUL.
std::vector<std::string> Names(const std::string &list)
{
    std::vector<std::string> names;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find('\0', start), list.size());
        if (end > start)
            names.emplace_back(list, start, end - start);
        start = end + 1;
    }
    return names;
}

// Gives the file to exactly the extended attributes of the file from, as
// far as they can be listed: the POSIX access ACL (system.posix_acl_access)
// among them, copied as its bytes, which is all an ACL is to a file system.
// What to has that from lacks goes, such as an ACL inherited from the
// folder's default ACL.
TStep CopyAttributes(int from, int to)
{
    std::string wantedList, haveList;
    if (Fetch(wantedList, [&](char *data, std::size_t size) { return ::flistxattr(from, data, size); }) < 0) {
        if (!NoSuchAttribute(errno))
            return Answer(errno, TReason::Attributes);
        wantedList.clear();
    }
    if (Fetch(haveList, [&](char *data, std::size_t size) { return ::flistxattr(to, data, size); }) < 0) {
        if (!NoSuchAttribute(errno))
            return Answer(errno, TReason::Attributes);
        haveList.clear();
    }
    const std::vector<std::string> wanted = Names(wantedList);
    for (const std::string &name : Names(haveList)) {
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
            continue;
        if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
            return Answer(errno, TReason::Attributes);
    }
    std::string value, now;
    for (const std::string &name : wanted) {
        if (Fetch(value, [&](char *data, std::size_t size) { return ::fgetxattr(from, name.c_str(), data, size); }) <
            0) {
            if (NoSuchAttribute(errno))
                continue;  // gone since it was listed
            return Answer(errno, TReason::Attributes);
        }
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0)
            continue;
        const int error = errno;
        // A refusal to set what is already so is no failure.
        if (Fetch(now, [&](char *data, std::size_t size) { return ::fgetxattr(to, name.c_str(), data, size); }) >= 0 &&
            now == value)
            continue;
        return Answer(error, TReason::Attributes);
    }
    return kDone;
}

// The file flags (chattr's letters) that a file's owner or root may give a
// file: s u c S d A j t D T C x P m. Immutable and append-only files cannot
// be opened for writing at all; the rest are the file system's own.
constexpr int kKeptFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                           FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_DIRSYNC_FL | FS_TOPDIR_FL | FS_NOCOW_FL | FS_DAX_FL |
                           FS_PROJINHERIT_FL | FS_NOCOMP_FL;

// A file system without file flags answers so.
bool NoFlags(int error)
{
    return error == ENOTTY || Unsupported(error);
}

// The file's flags that a save keeps; 0 where the file system has none.
int Flags(int fd, int &flags)
{
    flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= kKeptFlags;
        return 0;
    }
    flags = 0;
    return NoFlags(errno) ? 0 : errno;
}

// Gives the file to the flags of the file from. Before its text is written:
// some (btrfs's No_COW) apply only to an empty file.
TStep CopyFlags(int from, int to)
{
    int wanted = 0, have = 0, all = 0;
    if (const int error = Flags(from, wanted))
        return Answer(error, TReason::Flags);
    if (const int error = Flags(to, have))
        return Answer(error, TReason::Flags);
    if (have == wanted)
        return kDone;
    if (::ioctl(to, FS_IOC_GETFLAGS, &all) != 0)
        return Answer(errno, TReason::Flags);
    all = (all & ~kKeptFlags) | wanted;
    if (::ioctl(to, FS_IOC_SETFLAGS, &all) != 0)
        return Answer(errno, TReason::Flags);
    if (const int error = Flags(to, have))
        return Answer(error, TReason::Flags);
    return have == wanted ? kDone : InPlace(TReason::Flags);
}
#else
// Elsewhere the write-back starts when the system decides.
void StartWriteBack(int) {}

// Extended attributes and file flags are Linux's; elsewhere only owner and
// mode are kept.
TStep CopyAttributes(int, int)
{
    return kDone;
}

TStep CopyFlags(int, int)
{
    return kDone;
}
#endif

// Whether the file open as fd has lost its last name since it was opened:
// another program's save put a new file in its place (or it was removed),
// so that its name is to be opened again, as a new save or load would. A
// file that was only moved keeps its name elsewhere and is kept: the name
// is not followed a second time (the save works on where the file lies).
// 0, or the error that stopped the check.
TError Gone(int fd, bool &gone)
{
    struct stat st {};
    gone = false;
    if (::fstat(fd, &st) != 0)
        return LastError();
    gone = st.st_nlink == 0;
    return 0;
}

#ifdef __linux__
// Locks and leases answer a file in use with EAGAIN (a lock also with
// EACCES): kInUse. Any other failure means that the file system has none to
// give, and the file is used without.
TError Busy(int error, bool lock)
{
    return error == EAGAIN || (lock && error == EACCES) ? kInUse : 0;
}

// A lock of the whole file for its open file description (F_WRLCK for a
// save, F_RDLCK for a load): Quorvanes' locks exclude each other, another
// descriptor of the same program opened or closed meanwhile leaves it, and
// it goes when the process ends, however it ends. On FUSE and network file
// systems it may be this machine's only.
TError Lock(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    return Busy(errno, true);
}

// The holder of a lease is sent SIGIO when another program opens the file,
// and its default action ends the process: a program that holds leases
// ignores it, unless it has a use of its own for it.
bool LeaseSignalSafe()
{
    static const bool safe = [] {
        struct sigaction now {};
        if (::sigaction(SIGIO, nullptr, &now) != 0)
            return false;
        if (now.sa_handler != SIG_DFL)
            return true;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        return ::sigaction(SIGIO, &ignore, nullptr) == 0;
    }();
    return safe;
}

// The kernel's NFS and SMB clients give a lease only while the server has
// handed the file to this machine (an NFS delegation, an SMB oplock), and
// answer EAGAIN otherwise, which says nothing of other programs: there no
// lease is asked for. Nor do leases there see programs of other machines.
bool LeasesTellOfOtherPrograms(int fd)
{
    constexpr long kNfs = 0x6969, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kSmb = 0x517B;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return true;
    const long type = static_cast<long>(fs.f_type);
    return type != kNfs && type != kCifs && type != kSmb2 && type != kSmb;
}

// A lease on the file, which other programs respect too: a read lease
// (F_RDLCK, on a descriptor open only for reading) is refused while any
// descriptor of the file is open for writing; a write lease (F_WRLCK) while
// any other descriptor is open at all, this program's own among them. While
// it is held, another program's open of the file waits for its release (at
// most fs.lease-break-time) or fails at once if it does not block. Only the
// file's owner (or a holder of CAP_LEASE) gets one, where fs.leases-enable
// allows; without it the file is used as it is.
TError Lease(int fd, int type)
{
    if (!LeaseSignalSafe() || !LeasesTellOfOtherPrograms(fd))
        return 0;
    if (::fcntl(fd, F_SETLEASE, type) == 0)
        return 0;
    return Busy(errno, false);
}

void Unlease(int fd)
{
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

// Whether an existing file may be written, asked of the file found (the
// system's own answer for permissions, ACLs and read-only mounts).
TError Writable(int fd, const std::string &name)
{
    if (::faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return LastError();
    // A kernel before 5.8 asks by the name, which leads to the same file.
    return ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : LastError();
}
#else
// Elsewhere no lock or lease is taken.
TError Lock(int, short)
{
    return 0;
}

TError Lease(int, int)
{
    return 0;
}

void Unlease(int) {}

TError Writable(int, const std::string &name)
{
    return ::access(name.c_str(), W_OK) == 0 ? 0 : LastError();
}
#endif

// A save's target on a POSIX system.
class TPosixTarget final : public TTarget {
public:
    // A name with nothing at its end: a new file, name in folder.
    TPosixTarget(TFd folder, std::string name) : Folder_(std::move(folder)), Name_(std::move(name)) {}

    // A file on a share that cannot be written in place (a write in place
    // answers inPlace): replaced by a new file, name in folder, which is
    // given its permissions where the share takes them.
    TPosixTarget(TFd folder, std::string name, const struct stat &st, TError inPlace)
        : Stat_(st), Folder_(std::move(folder)), Name_(std::move(name)), InPlaceError_(inPlace)
    {
    }

    // A file the system opened for writing.
    TPosixTarget(TFd file, const struct stat &st) : File_(std::move(file)), Stat_(st) {}

    ~TPosixTarget() override
    {
        Drop();
        Release();
    }

    // Makes the file opened the save's own until the save ends: one
    // descriptor (open for reading too where the user may read the file, so
    // that a write in place can put its old bytes back), locked and leased.
    // No other descriptor of the file is opened afterwards: it would break
    // the lease. moved: the file lost its name before it was locked (Gone);
    // open the name again.
    TError Hold(const std::string &name, bool &moved)
    {
        moved = false;
        if (!S_ISREG(Stat_.st_mode))
            return 0;
        if (const TError error = Reopen(name))
            return error;
        if (const TError error = Lock(File_.Get(), F_WRLCK))
            return error;
        if (const TError error = Gone(File_.Get(), moved); error != 0 || moved)
            return error;
        return Lease(File_.Get(), F_WRLCK);
    }

    // Learns where the file opened lies and takes its folder: only for a
    // regular file with one name, the only kind a new file can stand in
    // for. Where that is refused, or the folder's entry is no longer the
    // file, the file opened is written in place.
    TError Locate(const std::string &name)
    {
        if (!S_ISREG(Stat_.st_mode)) {
            Why_ = TReason::NotAFile;
            return 0;
        }
        if (Stat_.st_nlink != 1) {
            Why_ = TReason::OtherNames;
            return 0;
        }
        std::string path;
        TStep step = kDone;
        if (const TError error = PathOf(File_.Get(), name, path)) {
            step = Answer(static_cast<int>(error), TReason::NoFolder);
        } else {
            Folder_ = TFd(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (Folder_.Get() < 0) {
                step = Answer(errno, TReason::NoFolder);
            } else {
                Name_ = BaseOf(path);
                step = StillThere();
            }
        }
        Why_ = step.Reason;
        return step.Error;
    }

    // A new file is created with mode 0666, as any program's would be, so
    // that the umask or the folder's default ACL decides what it gets; one
    // that is to replace a file is private until it has that file's
    // attributes. Unnamed (O_TMPFILE) where the file system has such files.
    TStep Create(THandle &file) override
    {
        const bool replacing = File_.Get() >= 0;
        if (replacing && Why_ != TReason::None)
            return InPlace(Why_);
        const mode_t mode = replacing || InPlaceError_ != 0 ? 0600 : 0666;
        TFd fd;
        if (const TStep step = CreateUnnamed(mode, fd); step.Answer != TStep::Done)
            return step;
        if (fd.Get() < 0) {
            if (const TStep step = CreateNamed(mode, fd); step.Answer != TStep::Done)
                return step;
        }
        if (replacing) {
            if (const TStep step = CopyFlags(File_.Get(), fd.Get()); step.Answer != TStep::Done) {
                fd.Reset();
                Drop();
                return step;
            }
        }
        file = fd.Release();
        return kDone;
    }

    // The new file's text is flushed before it is named, and naming it is
    // the last call before the rename: a save killed between the two leaves
    // the new file under its temporary name, anywhere else nothing. An
    // unnamed file is named through its descriptor, which is closed after
    // the rename; its text was flushed, and the rename has put it in place,
    // so a failing close then changes nothing and is not reported.
    TStep Replace(THandle file, TFileIO &io) override
    {
        const int fd = Fd(file);
        const bool unnamed = Unnamed_;
        const auto fail = [&](TStep step) {
            if (unnamed)
                io.Close(file);
            Drop();
            return step;
        };
        TStep step = kDone;
        if (File_.Get() >= 0) {
            if (step = StillThere(); step.Answer == TStep::Done)
                step = KeepAttributes(fd);
            if (step.Answer != TStep::Done) {
                io.Close(file);
                Drop();
                return step;
            }
        }
        // The file on a share keeps its permissions where the share takes
        // any (a refusal leaves the share's own).
        if (InPlaceError_ != 0 && ::fchmod(fd, Stat_.st_mode & 07777) != 0) {
            if (const TStep step = Answer(errno, TReason::None); step.Answer == TStep::Failed) {
                io.Close(file);
                Drop();
                return step;
            }
        }
        if (io.Sync(file) != 0) {
            io.Close(file);
            return {TStep::Unwritten, 0};
        }
        if (!unnamed && io.Close(file) != 0)
            return {TStep::Unwritten, 0};
        if (File_.Get() >= 0) {
            if (step = StillThere(); step.Answer != TStep::Done)
                return fail(step);
        }
        if (unnamed) {
            if (step = NameUnnamed(fd); step.Answer != TStep::Done)
                return fail(step);
        }
        if (::renameat(Folder_.Get(), Temp_.c_str(), Folder_.Get(), Name_.c_str()) != 0)
            return fail(Answer(errno, TReason::RenameRefused));
        Temp_.clear();
        if (unnamed)
            io.Close(file);
        Release();
        // Makes the replace durable; its failure changes nothing the user sees.
        const TFd folder(::openat(Folder_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.Get() >= 0)
            ::fsync(folder.Get());
        return kDone;
    }

    // Through the file opened at the start, also where it was moved since:
    // a device or FIFO as it was opened (write-only and without blocking
    // first, so that a FIFO with no reader failed at once); a regular file
    // through the descriptor that holds it.
    TError OpenInPlace(THandle &file, TInPlace &how) override
    {
        Drop();
        if (File_.Get() < 0) {
            if (InPlaceError_ != 0)
                return InPlaceError_;
            const int fd =
                ::openat(Folder_.Get(), Name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0)
                return LastError();
            file = fd;
            how = TInPlace::WriteOnly;
            return 0;
        }
        if (S_ISREG(Stat_.st_mode)) {
            // Removed since it was opened: the text would go nowhere.
            bool gone = false;
            if (const TError error = Gone(File_.Get(), gone))
                return error;
            if (gone)
                return Replaced() ? kInUse : ENOENT;
        }
        const int fd = ::fcntl(File_.Get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return LastError();
        Block(fd);
        file = fd;
        how = !S_ISREG(Stat_.st_mode) ? TInPlace::Stream : Readable_ ? TInPlace::ReadWrite : TInPlace::WriteOnly;
        return 0;
    }

private:
    // One descriptor that can also read the file, where the user may read
    // it: opened again through /proc, or else by the name, which must lead
    // to the same file. A file that may only be written keeps the
    // descriptor it was opened with.
    TError Reopen(const std::string &name)
    {
        TFd both(::open(ProcName(File_.Get()).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (both.Get() < 0 && errno == ENOENT)
            both = TFd(::open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (both.Get() < 0)
            return errno == EACCES || errno == ENOENT ? 0 : OpenError();
        struct stat st {};
        if (::fstat(both.Get(), &st) != 0)
            return LastError();
        if (SameFile(st, Stat_)) {
            Block(both.Get());
            File_ = std::move(both);
            Readable_ = true;
        }
        return 0;
    }

    // Lets other programs at the file again.
    void Release()
    {
        if (File_.Get() >= 0 && S_ISREG(Stat_.st_mode))
            Unlease(File_.Get());
        File_.Reset();
    }

    // Whether the folder's entry is still the file opened at the start:
    // where it is not, the file opened is written in place.
    TStep StillThere() const
    {
        struct stat st {};
        if (::fstatat(Folder_.Get(), Name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? InPlace(TReason::FolderChanged) : Answer(errno, TReason::NoFolder);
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
    // rename; without /proc it is named at once by its handle.
    TStep CreateUnnamed([[maybe_unused]] mode_t mode, [[maybe_unused]] TFd &fd)
    {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
        TFd made(::openat(Folder_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (made.Get() < 0) {
            // FAT, most FUSE and network file systems, and kernels before 3.11.
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
                return kDone;
            return Answer(errno, TReason::FolderClosed);
        }
        struct stat own {
        }, shown{};
        if (::fstat(made.Get(), &own) != 0)
            return {TStep::Failed, LastError()};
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
#endif
        return kDone;
    }

    // A temporary file with a name from the start.
    TStep CreateNamed(mode_t mode, TFd &fd)
    {
        std::string name;
        TFd made;
        if (const int error = WithFreeName(name, [&](const char *free) {
                made = TFd(::openat(Folder_.Get(), free, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
                return made.Get() >= 0;
            }))
            return error == EEXIST ? TStep{TStep::Failed, EEXIST} : Answer(error, TReason::FolderClosed);
        Temp_ = std::move(name);
        fd = std::move(made);
        return kDone;
    }

    // Links the unnamed file into the folder: by its /proc name, which needs
    // no privilege, or else by its handle; a refusal is the /proc link's.
    TStep NameUnnamed([[maybe_unused]] int fd)
    {
#ifdef AT_EMPTY_PATH
        std::string name;
        int refused = 0;
        const int error = WithFreeName(name, [&](const char *free) {
            if (::linkat(AT_FDCWD, ProcName(fd).c_str(), Folder_.Get(), free, AT_SYMLINK_FOLLOW) == 0)
                return true;
            if (errno == EEXIST)
                return false;
            refused = errno;
            return ::linkat(fd, "", Folder_.Get(), free, AT_EMPTY_PATH) == 0;
        });
        if (error == 0) {
            Temp_ = std::move(name);
            Unnamed_ = false;
            return kDone;
        }
        if (error != EEXIST)
            return Answer(refused ? refused : error, TReason::FolderClosed);
#endif
        return {TStep::Failed, EEXIST};
    }

    // Owner and group first (a change of owner clears the set-ID bits), then
    // the extended attributes with the ACL, then the mode, which sets the
    // ACL's mask. Whether the file is the target's equal is then read from
    // the file itself: a file system may refuse a change that was none, or
    // ignore one without a word. After the text: writing may clear
    // attributes such as a file's capabilities.
    TStep KeepAttributes(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return {TStep::Failed, LastError()};
        if ((st.st_uid != Stat_.st_uid || st.st_gid != Stat_.st_gid) && ::fchown(fd, Stat_.st_uid, Stat_.st_gid) != 0)
            return Answer(errno, TReason::Owner);
        if (const TStep step = CopyAttributes(File_.Get(), fd); step.Answer != TStep::Done)
            return step;
        const mode_t mode = Stat_.st_mode & 07777;
        if (::fstat(fd, &st) != 0)
            return {TStep::Failed, LastError()};
        if ((st.st_mode & 07777) != mode) {
            if (::fchmod(fd, mode) != 0 && Answer(errno, TReason::Permissions).Answer == TStep::Failed)
                return Answer(errno, TReason::Permissions);
            if (::fstat(fd, &st) != 0)
                return {TStep::Failed, LastError()};
        }
        if (st.st_uid != Stat_.st_uid || st.st_gid != Stat_.st_gid)
            return InPlace(TReason::Owner);
        return (st.st_mode & 07777) == mode ? kDone : InPlace(TReason::Permissions);
    }

    TFd File_;                     // the target as the system opened it, held; none for a new name
    struct stat Stat_ {};          // what it was then
    bool Readable_ = false;        // File_ can read the file too
    TReason Why_ = TReason::None;  // why no new file can stand in for it, if none can
    TFd Folder_;                   // the folder that holds it (a new name: the name's folder)
    std::string Name_;             // its name in that folder
    std::string Temp_;             // the new file's name in that folder, once it has one
    bool Unnamed_ = false;         // the new file awaits its name
    TError InPlaceError_ = 0;      // what a write in place answers where there can be none
};

// A file on a share that opens an existing file for writing only to
// truncate it (GNOME's network shares, through gvfs, answer any other open
// for writing with EOPNOTSUPP): found without opening it for writing (the
// system follows its links as it would for the open), refused with the
// system's reason where it may not be written, and replaced as a new file
// is, by a new file beside it. It cannot be written in place there (a write
// in place answers the share's refusal), and no lock or lease is had.
TError OpenOnShare(const std::string &name, std::unique_ptr<TTarget> &target, int refused)
{
    const TFd file(::open(name.c_str(), O_PATH | O_CLOEXEC));
    if (file.Get() < 0)
        return LastError();
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        return LastError();
    if (!S_ISREG(st.st_mode))
        return static_cast<TError>(refused);
    if (const TError error = Writable(file.Get(), name))
        return error;
    std::string path;
    if (const TError error = PathOf(file.Get(), name, path))
        return error;
    TFd folder(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return LastError();
    target = std::make_unique<TPosixTarget>(std::move(folder), BaseOf(path), st, static_cast<TError>(refused));
    return 0;
}

class TPosixFileSystem final : public TFileSystem {
public:
    std::string FullPath(const std::string &name) override
    {
        try {
            if (name.empty())
                return std::filesystem::current_path().string();
            return std::filesystem::absolute(std::filesystem::path(name)).lexically_normal().string();
        } catch (const std::exception &) {
            return name;
        }
    }

    std::string SystemText(TError error) override
    {
        return std::strerror(error == kInUse ? EBUSY : static_cast<int>(error));
    }

    // The name opened for writing, as a plain open would (refused for a
    // read-only file, a folder, a FIFO with no reader, a link the system
    // will not follow), and held; only where nothing is at the end of the
    // name is there a new file: in the name's folder, or, at the end of a
    // link that leads nowhere, made by the system through the link.
    TError OpenTarget(const std::string &name, std::unique_ptr<TTarget> &target) override
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            TFd file(::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            if (file.Get() < 0) {
                if (Unsupported(errno))
                    return OpenOnShare(name, target, errno);
                if (errno != ENOENT)
                    return OpenError();
                TFd folder(::open(FolderOf(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (folder.Get() < 0)
                    return LastError();
                const std::string base = BaseOf(name);
                struct stat st {};
                if (base.empty() || ::fstatat(folder.Get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (!base.empty() && errno != ENOENT)
                        return LastError();
                    target = std::make_unique<TPosixTarget>(std::move(folder), base);
                    return 0;
                }
                if (!S_ISLNK(st.st_mode))
                    continue;  // made meanwhile: open it
                // An interrupted save leaves this new file empty.
                file = TFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
                if (file.Get() < 0)
                    return OpenError();
            }
            struct stat st {};
            if (::fstat(file.Get(), &st) != 0)
                return LastError();
            auto opened = std::make_unique<TPosixTarget>(std::move(file), st);
            bool moved = false;
            if (const TError error = opened->Hold(name, moved))
                return error;
            if (moved)
                continue;  // another file took its name meanwhile
            if (const TError error = opened->Locate(name))
                return error;
            target = std::move(opened);
            return 0;
        }
        return kInUse;
    }

    // Loading a regular file holds it, locked and leased, until it is
    // closed: refused while another program has it open for writing.
    TError OpenForReading(const std::string &name, THandle &file, std::uint64_t &sizeHint) override
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            TFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (fd.Get() < 0)
                return OpenError();
            Block(fd.Get());
            struct stat st {};
            const bool regular = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
            if (regular) {
                if (const TError error = Lock(fd.Get(), F_RDLCK))
                    return error;
                bool gone = false;
                if (const TError error = Gone(fd.Get(), gone))
                    return error;
                if (gone)
                    continue;  // another file took its name meanwhile
                if (const TError error = Lease(fd.Get(), F_RDLCK))
                    return error;
            }
            sizeHint = regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            file = fd.Release();
            return 0;
        }
        return kInUse;
    }

    TError Read(THandle file, char *data, std::size_t size, std::size_t &got) override
    {
        for (;;) {
            const ssize_t n = ::read(Fd(file), data, size);
            if (n >= 0) {
                got = static_cast<std::size_t>(n);
                return 0;
            }
            if (errno != EINTR)
                return LastError();
        }
    }

    TError Write(THandle file, const char *data, std::size_t size) override
    {
        while (size > 0) {
            const ssize_t n = ::write(Fd(file), data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return LastError();
            }
            if (n == 0)
                return ENOSPC;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        StartWriteBack(Fd(file));
        return 0;
    }

    TError Seek(THandle file, std::uint64_t offset) override
    {
        return ::lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? LastError() : 0;
    }

    TError Truncate(THandle file, std::uint64_t size) override
    {
        while (::ftruncate(Fd(file), static_cast<off_t>(size)) != 0) {
            if (errno != EINTR)
                return LastError();
        }
        return 0;
    }

    TError Sync(THandle file) override { return ::fsync(Fd(file)) == 0 ? 0 : LastError(); }

    TError Close(THandle file) override { return ::close(Fd(file)) == 0 ? 0 : LastError(); }
};

}  // namespace

TFileSystem &PlatformFileSystem()
{
    static TPosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace filesys
