// Reading and writing the list file.
//
// Saving never destroys the previous file: the text goes to a temporary file
// in the same folder, is flushed to disk and is then renamed over the target.
// Only a target that cannot be replaced that way (a device, a FIFO, a folder
// that takes no new file) is written in place.

#include "core/Errors.h"
#include "core/SiteList.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The name as the messages show it: absolute and lexically normalised.
std::string FullPath(const std::string &fileName)
{
    try {
        std::filesystem::path path(fileName);
        if (fileName.empty())
            return std::filesystem::current_path().string();
        return std::filesystem::absolute(path).lexically_normal().string();
    } catch (const std::exception &) {
        return fileName;
    }
}

// The system's text for an error code, without trailing blanks and periods.
std::string SystemText(int error)
{
    std::string text = std::strerror(error);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return text;
}

[[noreturn]] void ThrowCreate(const std::string &fileName, int error)
{
    throw EFCreateError("Cannot create file \"" + FullPath(fileName) + "\". " + SystemText(error));
}

[[noreturn]] void ThrowOpen(const std::string &fileName, int error)
{
    throw EFOpenError("Cannot open file \"" + FullPath(fileName) + "\". " + SystemText(error));
}

[[noreturn]] void ThrowWrite()
{
    throw EWriteError("Stream write error");
}

// Closes a descriptor when it goes out of scope, unless released.
class TFd {
public:
    explicit TFd(int fd = -1) : Fd_(fd) {}
    ~TFd()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int Get() const { return Fd_; }
    int Release() { return std::exchange(Fd_, -1); }

private:
    int Fd_;
};

// Removes a temporary file when it goes out of scope, unless kept.
class TTempFile {
public:
    explicit TTempFile(std::string path) : Path_(std::move(path)) {}
    ~TTempFile()
    {
        if (!Path_.empty())
            ::unlink(Path_.c_str());
    }
    TTempFile(const TTempFile &) = delete;
    TTempFile &operator=(const TTempFile &) = delete;
    void Keep() { Path_.clear(); }

private:
    std::string Path_;
};

bool WriteAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Streams the list file's text (each entry followed by CR LF) through a
// buffer of its own, so that a large list costs no second copy in memory.
class TTextWriter {
public:
    TTextWriter() : Buffer_(new char[kSize]) {}

    // Writes the text to fd; false if any of it did not reach the file.
    bool Write(int fd, const TSiteList &list)
    {
        std::size_t used = 0;
        const int count = list.Count();
        for (int i = 0; i < count; ++i) {
            const std::string_view entry = list.Get(i);
            if (used + entry.size() + 2 > kSize) {
                if (!WriteAll(fd, Buffer_.get(), used))
                    return false;
                used = 0;
                if (entry.size() + 2 > kSize) {
                    if (!WriteAll(fd, entry.data(), entry.size()))
                        return false;
                    Buffer_[used++] = '\r';
                    Buffer_[used++] = '\n';
                    continue;
                }
            }
            std::memcpy(Buffer_.get() + used, entry.data(), entry.size());
            used += entry.size();
            Buffer_[used++] = '\r';
            Buffer_[used++] = '\n';
        }
        return WriteAll(fd, Buffer_.get(), used);
    }

private:
    static constexpr std::size_t kSize = 1 << 20;
    std::unique_ptr<char[]> Buffer_;
};

// Writes the list's text and closes the descriptor, raising "Stream write
// error" if any of it did not reach the file (and the disk, when sync is set).
void WriteAndClose(TFd &fd, const TSiteList &list, TTextWriter &writer, bool sync)
{
    if (!writer.Write(fd.Get(), list))
        ThrowWrite();
    if (sync && ::fsync(fd.Get()) != 0)
        ThrowWrite();
    if (::close(fd.Release()) != 0)
        ThrowWrite();
}

// Follows symbolic links from path to the name of the file they lead to,
// which may not exist yet. Saving through a link replaces its target and
// leaves the link itself in place.
std::string ResolveLinks(const std::string &path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size())
            return current;
        target.resize(static_cast<std::size_t>(n));
        if (!target.empty() && target.front() != '/') {
            const std::size_t slash = current.rfind('/');
            if (slash != std::string::npos)
                target.insert(0, current, 0, slash + 1);
        }
        current = std::move(target);
    }
    return current;  // a loop: the open will report it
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

// Writes text over the target in place: truncate, then write.
void SaveInPlace(const std::string &fileName, const std::string &target, const TSiteList &list, TTextWriter &writer)
{
    // Without blocking, so that a FIFO with no reader fails at once.
    TFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
        ThrowCreate(fileName, errno);
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    WriteAndClose(fd, list, writer, false);
}

}  // namespace

void TSiteList::SaveToFile(const std::string &fileName) const
{
    TTextWriter writer;
    const std::string target = ResolveLinks(fileName);

    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        SaveInPlace(fileName, target, *this, writer);
        return;
    }
    if (exists) {
        // Refuse a file that may not be written exactly as a plain open would.
        TFd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (probe.Get() < 0)
            ThrowCreate(fileName, errno);
    }

    std::string tempName = FolderOf(target) + "/.quorvane-XXXXXX";
    TFd fd(::mkostemp(tempName.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS) {
            // The folder takes no new file; the target itself may still be writable.
            SaveInPlace(fileName, target, *this, writer);
            return;
        }
        ThrowCreate(fileName, error);
    }
    TTempFile temp(tempName);

    if (exists) {
        // The replaced file keeps its owner, group and permissions where we may set them.
        // Failing that, the new file simply belongs to us, as a plain save's would.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            if (::fchown(fd.Get(), st.st_uid, st.st_gid) != 0) {
                const int ignored = ::fchown(fd.Get(), static_cast<uid_t>(-1), st.st_gid);
                (void)ignored;
            }
        }
        if (::fchmod(fd.Get(), st.st_mode & 07777) != 0)
            ThrowCreate(fileName, errno);
    } else if (::fchmod(fd.Get(), 0666 & ~CurrentUmask()) != 0) {
        ThrowCreate(fileName, errno);
    }

    WriteAndClose(fd, *this, writer, true);

    if (::rename(tempName.c_str(), target.c_str()) != 0)
        ThrowCreate(fileName, errno);
    temp.Keep();

    // Make the rename itself durable; the new text is already safe on disk.
    TFd folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
}

void TSiteList::LoadFromFile(const std::string &fileName)
{
    // Without blocking, so that a FIFO with no writer does not hang the program.
    TFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        ThrowOpen(fileName, errno);
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);

    struct stat st {};
    std::size_t capacity = std::size_t{64} * 1024;
    if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        capacity = static_cast<std::size_t>(st.st_size) + 1;  // +1 sees the end in one read

    std::unique_ptr<char, decltype(&std::free)> data(static_cast<char *>(std::malloc(capacity)), &std::free);
    if (!data)
        throw std::bad_alloc();
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            const std::size_t larger = capacity + capacity / 2;
            char *grown = static_cast<char *>(std::realloc(data.get(), larger));
            if (!grown)
                throw std::bad_alloc();
            (void)data.release();  // now owned through grown
            data.reset(grown);
            capacity = larger;
        }
        const ssize_t n = ::read(fd.Get(), data.get() + size, capacity - size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowOpen(fileName, errno);
        }
        if (n == 0)
            break;
        // The data ends at the first NUL: nothing after it is used or read.
        if (const void *nul = std::memchr(data.get() + size, '\0', static_cast<std::size_t>(n))) {
            size = static_cast<std::size_t>(static_cast<const char *>(nul) - data.get());
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    AdoptLines(data.release(), size);
}
