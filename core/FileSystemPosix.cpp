// The list file's file operations on Linux: names, opening a save's target
// and a load's file, reading and writing open files. A save looks its name
// up once, through the system, so that links are followed as the system
// follows them, under every protection it applies to them (Linux's
// fs.protected_symlinks among them); the target it finds is written by
// PosixTarget.cpp and held by PosixHold.cpp.

#include "core/PosixFiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace filesys {
namespace posix {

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
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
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

std::string ProcName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ENOTSUP and EOPNOTSUPP, which are one code on Linux.
bool Unsupported(TError error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

bool NoUnnamedFiles(TError error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool NoExchange(TError error)
{
    return error == EINVAL || error == ENOSYS || Unsupported(error);
}

TResult InPlaceOrFail(TError error, TInPlaceReason reason)
{
    const bool refused = error == EPERM || error == EACCES || error == EROFS || error == ENOSYS || Unsupported(error) ||
                         error == EINVAL || error == E2BIG || error == EBUSY || error == EXDEV;
    return refused ? InPlace(reason, error) : Refused(error);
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

TResult OpenFailure()
{
    return Refused(errno == EAGAIN ? kInUse : LastError());
}

TResult TNamed::Copy(TNamed &copy) const
{
    copy.Folder = TFd(::fcntl(Folder.Get(), F_DUPFD_CLOEXEC, 0));
    if (copy.Folder.Get() < 0)
        return RefusedNow();
    copy.Last = Last;
    copy.Given = Given;
    return kDone;
}

TResult Reopen(const TNamed &named, int path, const struct stat &was, int flags, TFd &fd)
{
    flags |= O_CLOEXEC;
    fd = TFd(::open(ProcName(path).c_str(), flags));
    if (fd.Get() >= 0)
        return kDone;
    if (errno != ENOENT)
        return OpenFailure();
    fd = TFd(::openat(named.Folder.Get(), named.Last.c_str(), flags));
    if (fd.Get() < 0)
        return OpenFailure();
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !SameFile(st, was)) {
        fd.Reset();
        return Refused(kLostName);
    }
    return kDone;
}

}  // namespace posix

namespace {

using namespace posix;

// What the writes and the flush hand to the disk and wait for in one call:
// on a disk of 2 MB/s, an eighth of a second. A write stores at most
// kWritten in one call, into memory (smaller writes cost a fast disk's
// save a sixth more time).
constexpr std::size_t kPart = std::size_t{256} * 1024;
constexpr std::size_t kWritten = std::size_t{1} << 20;

// How much of the text a save lets be on its way to the disk: at each part,
// what the write stored from there on is handed to the disk, as much of it
// as the window holds (the disk works while the next part is made), and
// the write then waits until everything but the last Window_ bytes has
// reached the disk. The window starts at one part and grows while the disk
// takes each part quickly (a fast disk: tens of megabytes, so that it
// always has enough to do), and shrinks back where a wait was long (a slow
// disk: one part, so that no wait in the kernel, which no signal
// interrupts, lasts much longer than one part takes the disk, and a save
// that gave way to another program learns of it and drops its new file
// within a fraction of a second). Left to the system, a slow
// disk's queue fills with the whole text in the order the system chose:
// one wait for one range took 11 s of a 21 s save. The calls are the same
// whatever the disk: only how far they wait changes.
class TPace {
public:
    // After a write stored stored bytes of the file open as fd from
    // written on, the part of size bytes there among them: hands what the
    // window holds of them to the disk and waits for what lies before it.
    void Wrote(int fd, off_t written, std::size_t size, std::size_t stored)
    {
        if (fd != Fd_ || written == 0) {  // another file, or the same one from its start
            Fd_ = fd;
            Window_ = kPart;
            Done_ = 0;
        }
        ::sync_file_range(fd, written, static_cast<off_t>(std::min(stored, Window_)), SYNC_FILE_RANGE_WRITE);
        const off_t before = written + static_cast<off_t>(size) - static_cast<off_t>(Window_);
        const bool wait = before > Done_;
        const auto start = std::chrono::steady_clock::now();
        ::sync_file_range(fd, 0, wait ? before : 0, wait ? SYNC_FILE_RANGE_WAIT_BEFORE : 0);
        if (!wait)
            return;
        Done_ = before;
        // A disk that took the part quickly (faster than about 12 MB/s)
        // has room for more; one that kept the save waiting long gets less.
        const auto took = std::chrono::steady_clock::now() - start;
        if (took < kQuick)
            Window_ = std::min(2 * Window_, kMost);
        else if (took > kSlow)
            Window_ = std::max(Window_ / 2, kPart);
    }

    // The file is flushed or closed: its measure is forgotten.
    void Forget(int fd)
    {
        if (fd == Fd_)
            Fd_ = -1;
    }

private:
    static constexpr auto kQuick = std::chrono::milliseconds(20);
    static constexpr auto kSlow = std::chrono::milliseconds(50);
    static constexpr std::size_t kMost = std::size_t{64} << 20;
    int Fd_ = -1;
    std::size_t Window_ = kPart;
    off_t Done_ = 0;  // the part of the file known to be on the disk
};

// A save's writes happen on the thread that saves.
thread_local TPace Pace;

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
        return std::strerror(error == kInUse ? EBUSY : error == kLostName ? ENOENT : static_cast<int>(error));
    }

    // What the name leads to, as a plain open would find it, looked up
    // once: the name's folder first, held, then its last part in it. A
    // regular file is held (PosixTarget.cpp) after the open a plain save
    // makes of it for writing (refused for a read-only file, a link the
    // system will not follow); anything else is opened for writing as it is
    // (refused for a folder, a FIFO with no reader). Only where nothing is
    // at the end of the name is there a new file: in the name's folder, or,
    // at the end of a link that leads nowhere, made by the system through
    // the link. Nothing found is looked up by its name again: a file is
    // opened again through /proc (or by its last part in the held folder,
    // checked to be the same file).
    TResult OpenTarget(const std::string &name, std::unique_ptr<TTarget> &target) override
    {
        TNamed named{TFd(::open(FolderOf(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), BaseOf(name), name};
        if (named.Folder.Get() < 0)
            return RefusedNow();
        if (named.Last.empty())
            named.Last = ".";  // "folder/" names the folder itself
        return FindTarget(named, target);
    }

    // Loading a regular file holds it, under a shared lock and a read lease
    // that gives no way, until it is closed: refused while another program
    // has it open for writing.
    TResult OpenForReading(const std::string &name, THandle &file, std::uint64_t &sizeHint) override
    {
        return Patiently([&] { return TryOpenForReading(name, file, sizeHint); });
    }

    TResult Read(THandle file, char *data, std::size_t size, std::size_t &got) override
    {
        for (;;) {
            const ssize_t n = ::read(Fd(file), data, size);
            if (n >= 0) {
                got = static_cast<std::size_t>(n);
                return kDone;
            }
            if (errno != EINTR)
                return RefusedNow();
        }
    }

    // At most kWritten in one call, into memory, then handed to the disk
    // and paced part by part (TPace); a save that gave way to another
    // program stops between parts. Where the file has no position (a
    // pipe), unpaced.
    TResult Write(THandle file, const char *data, std::size_t size) override
    {
        off_t at = ::lseek(Fd(file), 0, SEEK_CUR);
        while (size > 0) {
            const ssize_t n = ::write(Fd(file), data, std::min(size, kWritten));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return Unwritten(LastError());
            }
            if (n == 0)
                return Unwritten(ENOSPC);
            data += n;
            size -= static_cast<std::size_t>(n);
            for (off_t done = 0; done < n; done += static_cast<off_t>(kPart)) {
                if (at >= 0)
                    Pace.Wrote(Fd(file), at + done, std::min(kPart, static_cast<std::size_t>(n - done)),
                               static_cast<std::size_t>(n - done));
                if (AnyGaveWay())
                    return Refused(kInUse);
            }
            if (at >= 0)
                at += n;
        }
        return kDone;
    }

    TResult Seek(THandle file, std::uint64_t offset) override
    {
        return ::lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? RefusedNow() : kDone;
    }

    TResult Truncate(THandle file, std::uint64_t size) override
    {
        while (::ftruncate(Fd(file), static_cast<off_t>(size)) != 0) {
            if (errno != EINTR)
                return Unwritten(LastError());
        }
        return kDone;
    }

    // A regular file's text is flushed in parts first: one flush of a large
    // file on a slow disk is one call that no signal interrupts, and a save
    // that gave way to another program learns of it between the parts. A
    // part that fails leaves the answer to the fsync.
    TResult Sync(THandle file) override
    {
        Pace.Forget(Fd(file));
        struct stat st {};
        if (::fstat(Fd(file), &st) != 0)
            return RefusedNow();
        if (S_ISREG(st.st_mode)) {
            // What the writes handed to the disk is waited for part by
            // part (anything not yet handed over goes now, without a wait):
            // the disk keeps all of it in hand, and the fsync waits for the
            // rest.
            constexpr unsigned kWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE;
            for (off_t at = 0; at < st.st_size; at += static_cast<off_t>(kPart)) {
                if (::sync_file_range(Fd(file), at, static_cast<off_t>(kPart), kWait) != 0)
                    break;
                if (AnyGaveWay())
                    return Refused(kInUse);
            }
        }
        return ::fsync(Fd(file)) == 0 ? kDone : Unwritten(LastError());
    }

    TResult Close(THandle file) override
    {
        Pace.Forget(Fd(file));
        return ::close(Fd(file)) == 0 ? kDone : Unwritten(LastError());
    }

private:
    TResult FindTarget(TNamed &named, std::unique_ptr<TTarget> &target)
    {
        const int folder = named.Folder.Get();
        const char *last = named.Last.c_str();
        for (int attempt = 0; attempt < 10; ++attempt) {
            TFd path(::openat(folder, last, O_PATH | O_CLOEXEC));
            if (path.Get() < 0) {
                if (errno != ENOENT)
                    return RefusedNow();
                struct stat st {};
                if (::fstatat(folder, last, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno != ENOENT)
                        return RefusedNow();
                    target = NewNameTarget(std::move(named.Folder), named.Last);
                    return kDone;
                }
                if (!S_ISLNK(st.st_mode))
                    continue;  // made meanwhile: open it
                // An interrupted save leaves this new file empty. It is
                // the file found, held as any file is.
                const TFd made(::openat(folder, last, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
                if (made.Get() < 0)
                    return Unsupported(LastError()) ? ShareTarget(named, LastError(), target) : OpenFailure();
                path = TFd(::open(ProcName(made.Get()).c_str(), O_PATH | O_CLOEXEC));
                if (path.Get() < 0)
                    continue;  // without /proc: the link is followed again
            }
            struct stat st {};
            if (::fstat(path.Get(), &st) != 0)
                return RefusedNow();
            if (!S_ISREG(st.st_mode)) {
                TFd file;
                if (const TResult result = Reopen(named, path.Get(), st, O_WRONLY | O_NONBLOCK, file)) {
                    if (result.Kind == TResult::Refused && Unsupported(result.Error))
                        return ShareTarget(named, result.Error, target);
                    return result.Error == kLostName ? Refused(kInUse) : result;
                }
                target = StreamTarget(std::move(file));
                return kDone;
            }
            const TResult result = RegularTarget(std::move(path), st, named, target);
            if (result.Kind == TResult::Refused && Unsupported(result.Error))
                return ShareTarget(named, result.Error, target);
            return result;
        }
        return Refused(kInUse);
    }

    TResult TryOpenForReading(const std::string &name, THandle &file, std::uint64_t &sizeHint)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            TFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (fd.Get() < 0)
                return OpenFailure();
            Block(fd.Get());
            struct stat st {};
            const bool regular = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
            if (regular) {
                THold hold;
                const TResult result = hold.Take(fd.Get(), false, F_RDLCK, TGiving::Nothing);
                if (result.Kind == TResult::Refused && result.Error == kLostName)
                    continue;  // another file took its name meanwhile
                if (result)
                    return result;
                hold.Keep();
            }
            sizeHint = regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            file = fd.Release();
            return kDone;
        }
        return Refused(kInUse);
    }
};

}  // namespace

TFileSystem &PlatformFileSystem()
{
    static TPosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace filesys
