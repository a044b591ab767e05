// The list file's file operations on POSIX systems.

#include "core/FileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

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
                target = TTarget{current, S_ISREG(st.st_mode) ? TKind::Regular : TKind::Other, st.st_mode & 07777,
                                 st.st_uid, st.st_gid};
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

    TError CreateTemp(const TTarget &target, THandle &file, std::string &tempName) override
    {
        std::string name = FolderOf(target.Path) + "/.quorvane-XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return LastError();
        file = fd;
        tempName = std::move(name);
        return 0;
    }

    bool TakesNoNewFile(TError error) override { return error == EACCES || error == EPERM || error == EROFS; }

    // The replaced file keeps its owner, group and permissions where we may
    // set them; failing the owner, the new file simply belongs to us, as a
    // plain save's would. A new file gets the plain mode.
    TError KeepAttributes(THandle temp, const TTarget &target) override
    {
        if (target.Kind == TKind::Missing)
            return ::fchmod(Fd(temp), 0666 & ~CurrentUmask()) == 0 ? 0 : LastError();
        if (target.Owner != ::geteuid() || target.Group != ::getegid()) {
            if (::fchown(Fd(temp), target.Owner, target.Group) != 0) {
                const int ignored = ::fchown(Fd(temp), static_cast<uid_t>(-1), target.Group);
                (void)ignored;
            }
        }
        return ::fchmod(Fd(temp), target.Mode) == 0 ? 0 : LastError();
    }

    TError Replace(const std::string &tempName, const TTarget &target) override
    {
        return ::rename(tempName.c_str(), target.Path.c_str()) == 0 ? 0 : LastError();
    }

    void Remove(const std::string &name) override { ::unlink(name.c_str()); }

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
