// Giving a new file everything the file it replaces has besides its text, on
// Linux: file flags, owner and group, extended attributes (the ACL among
// them) and mode. Where the file system or the user's rights refuse, the
// step answers that the file is to be written in place (InPlaceOrFail).

#include "core/PosixFiles.h"

#include <algorithm>
#include <cerrno>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace filesys::posix {
namespace {

// Whether an attribute call's failure says that there is no such attribute:
// ENODATA, or ENOTSUP from a file system that has no extended attributes
// at all (FUSE file systems answer so).
bool NoSuchAttribute(TError error)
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
TResult CopyAttributes(int from, int to)
{
    std::string wantedList, haveList;
    if (Fetch(wantedList, [&](char *data, std::size_t size) { return ::flistxattr(from, data, size); }) < 0) {
        if (!NoSuchAttribute(LastError()))
            return InPlaceOrFail(LastError(), TInPlaceReason::Attributes);
        wantedList.clear();
    }
    if (Fetch(haveList, [&](char *data, std::size_t size) { return ::flistxattr(to, data, size); }) < 0) {
        if (!NoSuchAttribute(LastError()))
            return InPlaceOrFail(LastError(), TInPlaceReason::Attributes);
        haveList.clear();
    }
    const std::vector<std::string> wanted = Names(wantedList);
    for (const std::string &name : Names(haveList)) {
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
            continue;
        if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
            return InPlaceOrFail(LastError(), TInPlaceReason::Attributes);
    }
    std::string value, now;
    for (const std::string &name : wanted) {
        if (Fetch(value, [&](char *data, std::size_t size) { return ::fgetxattr(from, name.c_str(), data, size); }) <
            0) {
            if (NoSuchAttribute(LastError()))
                continue;  // gone since it was listed
            return InPlaceOrFail(LastError(), TInPlaceReason::Attributes);
        }
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0)
            continue;
        const TError error = LastError();
        // A refusal to set what is already so is no failure.
        if (Fetch(now, [&](char *data, std::size_t size) { return ::fgetxattr(to, name.c_str(), data, size); }) >= 0 &&
            now == value)
            continue;
        return InPlaceOrFail(error, TInPlaceReason::Attributes);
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
bool NoFlags(TError error)
{
    return error == ENOTTY || Unsupported(error);
}

// The file's flags that a save keeps; 0 where the file system has none.
TError Flags(int fd, int &flags)
{
    flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= kKeptFlags;
        return 0;
    }
    flags = 0;
    return NoFlags(LastError()) ? 0 : LastError();
}

}  // namespace

// Gives the file to the flags of the file from. Before its text is written:
// some (btrfs's No_COW) apply only to an empty file.
TResult CopyFlags(int from, int to)
{
    int wanted = 0, have = 0, all = 0;
    if (const TError error = Flags(from, wanted))
        return InPlaceOrFail(error, TInPlaceReason::Flags);
    if (const TError error = Flags(to, have))
        return InPlaceOrFail(error, TInPlaceReason::Flags);
    if (have == wanted)
        return kDone;
    if (::ioctl(to, FS_IOC_GETFLAGS, &all) != 0)
        return InPlaceOrFail(LastError(), TInPlaceReason::Flags);
    all = (all & ~kKeptFlags) | wanted;
    if (::ioctl(to, FS_IOC_SETFLAGS, &all) != 0)
        return InPlaceOrFail(LastError(), TInPlaceReason::Flags);
    if (const TError error = Flags(to, have))
        return InPlaceOrFail(error, TInPlaceReason::Flags);
    return have == wanted ? kDone : InPlace(TInPlaceReason::Flags);
}

TResult GiveOwner(const struct stat &was, int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return RefusedNow();
    if ((st.st_uid != was.st_uid || st.st_gid != was.st_gid) && ::fchown(fd, was.st_uid, was.st_gid) != 0)
        return InPlaceOrFail(LastError(), TInPlaceReason::Owner);
    return kDone;
}

// Owner and group first (a change of owner clears the set-ID bits), then
// the extended attributes with the ACL, then the mode, which sets the
// ACL's mask. Whether the file is the target's equal is then read from
// the file itself: a file system may refuse a change that was none, or
// ignore one without a word. After the text: writing may clear
// attributes such as a file's capabilities.
TResult KeepAttributes(int from, const struct stat &was, int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return RefusedNow();
    if ((st.st_uid != was.st_uid || st.st_gid != was.st_gid) && ::fchown(fd, was.st_uid, was.st_gid) != 0)
        return InPlaceOrFail(LastError(), TInPlaceReason::Owner);
    if (const TResult result = CopyAttributes(from, fd))
        return result;
    const mode_t mode = was.st_mode & 07777;
    if (::fstat(fd, &st) != 0)
        return RefusedNow();
    if ((st.st_mode & 07777) != mode) {
        if (::fchmod(fd, mode) != 0) {
            if (const TResult result = InPlaceOrFail(LastError(), TInPlaceReason::Permissions);
                result.Kind == TResult::Refused)
                return result;
        }
        if (::fstat(fd, &st) != 0)
            return RefusedNow();
    }
    if (st.st_uid != was.st_uid || st.st_gid != was.st_gid)
        return InPlace(TInPlaceReason::Owner);
    return (st.st_mode & 07777) == mode ? kDone : InPlace(TInPlaceReason::Permissions);
}

}  // namespace filesys::posix
