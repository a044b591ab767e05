// The list file's file operations on Linux: names, opening a save's target
// and a load's file, reading and writing open files. A save looks its name
// up once, through the system, so that links are followed as the system
// follows them, under every protection it applies to them (Linux's
// fs.protected_symlinks among them); the target it finds is written by
// PosixTarget.cpp and held by PosixHold.cpp.

#include "core/PosixFiles.h"

#include <algorithm>
#include <cerrno>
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

// What was written goes to the disk now, without waiting for it: the disk
// works while the next part of the text is made, and the fsync that ends a
// save finds most of it there. Only a hint: a file that takes none (a pipe)
// is written all the same.
void StartWriteBack(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Waits until what was handed to the disk before has reached it, so that
// no more than the part being written and the one before it are ever on
// their way: a save's wait in the kernel, which no signal interrupts, then
// lasts no longer than one part takes the disk. (Left to the system, a slow
// disk's queue fills with the whole text in the order the system chose, and
// one wait for one range took 11 s of a 21 s save.) Only a hint, as above.
void WaitForWriteBack(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE);
}

// What a write stores in one call, and what a flush or a write waits for
// the disk to take in one call: on a disk of 2 MB/s, an eighth of a second.
constexpr std::size_t kPart = std::size_t{256} * 1024;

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

    // In parts, each handed to the disk at once, once the part before it
    // has reached the disk; a save that gave way to another program stops
    // between them.
    TResult Write(THandle file, const char *data, std::size_t size) override
    {
        while (size > 0) {
            WaitForWriteBack(Fd(file));
            const ssize_t n = ::write(Fd(file), data, std::min(size, kPart));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return Unwritten(LastError());
            }
            if (n == 0)
                return Unwritten(ENOSPC);
            data += n;
            size -= static_cast<std::size_t>(n);
            StartWriteBack(Fd(file));
            if (AnyGaveWay())
                return Refused(kInUse);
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

    TResult Close(THandle file) override { return ::close(Fd(file)) == 0 ? kDone : Unwritten(LastError()); }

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
