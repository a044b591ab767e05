// The list file's file operations on POSIX systems.

#include "core/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/random.h>
#include <sys/xattr.h>
#endif

namespace filesys {
namespace {

TError LastError()
{
    return static_cast<TError>(errno);
}

int Fd(THandle file)
{
    return static_cast<int>(file);
}

std::string FolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A name for a temporary file in folder that no one can guess.
std::string TempName(const std::string &folder)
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
    std::string name = folder + "/.quorvane-";
    for (int i = 0; i < 8; ++i, bits /= sizeof kLetters - 1)
        name += kLetters[bits % (sizeof kLetters - 1)];
    return name;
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

// Whether a failure to give a new file an owner, mode or attribute means
// that this file system or this user may not (so that the target, which
// keeps its own, is written in place instead), rather than that the disk
// failed (EIO), is full (ENOSPC, EDQUOT) or memory ran out, which fail the
// save.
bool Refused(int error)
{
    return error == EPERM || error == EACCES || error == ENOSYS || Unsupported(error) || error == EINVAL ||
           error == E2BIG;
}

#ifdef __linux__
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

// Gives the open file fd exactly the extended attributes of the file at
// path, as far as they can be read: the POSIX access ACL
// (system.posix_acl_access) among them, copied as its bytes, which is all
// an ACL is to a file system. What fd has that path lacks goes, such as an
// ACL inherited from the folder's default ACL. equal is false if either
// file's attributes may not be read or fd's may not be set.
TError CopyAttributes(int fd, const std::string &path, bool &equal)
{
    equal = false;
    std::string wantedList, haveList;
    if (Fetch(wantedList, [&](char *data, std::size_t size) { return ::llistxattr(path.c_str(), data, size); }) < 0) {
        if (!NoSuchAttribute(errno))
            return Refused(errno) ? 0 : LastError();
        wantedList.clear();
    }
    if (Fetch(haveList, [&](char *data, std::size_t size) { return ::flistxattr(fd, data, size); }) < 0) {
        if (!NoSuchAttribute(errno))
            return Refused(errno) ? 0 : LastError();
        haveList.clear();
    }
    const std::vector<std::string> wanted = Names(wantedList);
    for (const std::string &name : Names(haveList)) {
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
            continue;
        if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
            return Refused(errno) ? 0 : LastError();
    }
    std::string value, now;
    for (const std::string &name : wanted) {
        if (Fetch(value, [&](char *data, std::size_t size) {
                return ::lgetxattr(path.c_str(), name.c_str(), data, size);
            }) < 0) {
            if (NoSuchAttribute(errno))
                continue;  // gone since it was listed
            return Refused(errno) ? 0 : LastError();
        }
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0)
            continue;
        const int error = errno;
        // A refusal to set what is already so is no failure.
        if (Fetch(now, [&](char *data, std::size_t size) { return ::fgetxattr(fd, name.c_str(), data, size); }) >= 0 &&
            now == value)
            continue;
        return Refused(error) ? 0 : static_cast<TError>(error);
    }
    equal = true;
    return 0;
}
#else
// Extended attributes are Linux's; elsewhere only owner and mode are kept.
TError CopyAttributes(int, const std::string &, bool &equal)
{
    equal = true;
    return 0;
}
#endif

// Descriptors opened without blocking (so that a FIFO with no peer fails or
// ends at once) block again for the reads and writes.
void Block(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

    std::string SystemText(TError error) override { return std::strerror(static_cast<int>(error)); }

    // Saving through a symbolic link replaces the file it leads to and leaves
    // the link in place. Only a name that does not exist at the end of the
    // chain is a new file; any other failure to learn about it is an error.
    TError Resolve(const std::string &name, TTarget &target) override
    {
        std::string current = name;
        for (int hops = 0;; ++hops) {
            struct stat st {};
            if (::lstat(current.c_str(), &st) != 0) {
                if (errno != ENOENT)
                    return LastError();
                target = TTarget{current, TKind::Missing};
                return 0;
            }
            if (!S_ISLNK(st.st_mode)) {
                target = TTarget{current,
                                 S_ISREG(st.st_mode) ? TKind::Regular : TKind::Other,
                                 st.st_mode & 07777,
                                 st.st_uid,
                                 st.st_gid,
                                 static_cast<std::uint64_t>(st.st_nlink)};
                return 0;
            }
            if (hops == 40)
                return ELOOP;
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
    }

    TError ProbeWritable(const TTarget &target) override
    {
        const int fd = ::open(target.Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return LastError();
        ::close(fd);
        return 0;
    }

    // A new file is created with mode 0666, as any program's would be, so
    // that the umask or the folder's default ACL decides what it gets; one
    // that is to replace a file is private until it has that file's
    // attributes. Unnamed (O_TMPFILE) where the file system has such files.
    TError CreateTemp(const TTarget &target, THandle &file, std::string &tempName) override
    {
        const mode_t mode = target.Kind == TKind::Missing ? 0666 : 0600;
        const std::string folder = FolderOf(target.Path);
#ifdef O_TMPFILE
        int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            file = fd;
            tempName.clear();
            return 0;
        }
        // FAT, most FUSE and network file systems, and kernels before 3.11.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return LastError();
#endif
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TempName(folder);
            const int named = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (named >= 0) {
                file = named;
                tempName = std::move(name);
                return 0;
            }
            if (errno != EEXIST)
                return LastError();
        }
        return EEXIST;
    }

    bool TakesNoNewFile(TError error) override
    {
        return error == EACCES || error == EPERM || error == EROFS;
    }

    // Owner and group first (a change of owner clears the set-ID bits), then
    // the extended attributes with the ACL, then the mode, which sets the
    // ACL's mask. Whether the file is the target's equal is then read from
    // the file itself: a file system may refuse a change that was none, or
    // ignore one without a word.
    TError KeepAttributes(THandle temp, const TTarget &target, bool &equal) override
    {
        const int fd = Fd(temp);
        equal = false;
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return LastError();
        if ((st.st_uid != target.Owner || st.st_gid != target.Group) && ::fchown(fd, target.Owner, target.Group) != 0)
            return Refused(errno) ? 0 : LastError();
        if (const TError error = CopyAttributes(fd, target.Path, equal); error != 0 || !equal)
            return error;
        equal = false;
        if (::fstat(fd, &st) != 0)
            return LastError();
        if ((st.st_mode & 07777) != target.Mode) {
            if (::fchmod(fd, target.Mode) != 0 && !Refused(errno))
                return LastError();
            if (::fstat(fd, &st) != 0)
                return LastError();
        }
        equal = st.st_uid == target.Owner && st.st_gid == target.Group && (st.st_mode & 07777) == target.Mode;
        return 0;
    }

    // Linked by its /proc name, which needs no privilege (AT_EMPTY_PATH
    // does, before Linux 6.10).
    TError NameTemp(THandle temp, const TTarget &target, std::string &tempName) override
    {
        const std::string self = "/proc/self/fd/" + std::to_string(Fd(temp));
        const std::string folder = FolderOf(target.Path);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TempName(folder);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempName = std::move(name);
                return 0;
            }
            if (errno != EEXIST)
                return LastError();
        }
        return EEXIST;
    }

    TError Replace(const std::string &tempName, const TTarget &target) override
    {
        return ::rename(tempName.c_str(), target.Path.c_str()) == 0 ? 0 : LastError();
    }

    void Remove(const std::string &name) override
    {
        ::unlink(name.c_str());
    }

    void SyncFolder(const TTarget &target) override
    {
        const int fd = ::open(FolderOf(target.Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    // Opened write-only and without blocking first, so that a FIFO with no
    // reader fails at once; only a regular file is then opened for reading
    // and writing too.
    TError OpenInPlace(const TTarget &target, THandle &file, TInPlace &how) override
    {
        const int fd = ::open(target.Path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0)
            return LastError();
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const TError error = LastError();
            ::close(fd);
            return error;
        }
        if (S_ISREG(st.st_mode)) {
            const int both = ::open(target.Path.c_str(), O_RDWR | O_CLOEXEC);
            if (both >= 0) {
                ::close(fd);
                file = both;
                how = TInPlace::ReadWrite;
                return 0;
            }
            if (errno != EACCES) {
                const TError error = LastError();
                ::close(fd);
                return error;
            }
        }
        Block(fd);
        file = fd;
        how = S_ISREG(st.st_mode) ? TInPlace::WriteOnly : TInPlace::Stream;
        return 0;
    }

    TError OpenForReading(const std::string &name, THandle &file, std::uint64_t &sizeHint) override
    {
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return LastError();
        Block(fd);
        struct stat st {};
        sizeHint =
            ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        file = fd;
        return 0;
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

    TError Sync(THandle file) override
    {
        return ::fsync(Fd(file)) == 0 ? 0 : LastError();
    }

    TError Close(THandle file) override
    {
        return ::close(Fd(file)) == 0 ? 0 : LastError();
    }
};

}  // namespace

TFileSystem &PlatformFileSystem()
{
    static TPosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace filesys
