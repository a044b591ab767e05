#include "ListTestUtil.h"
#include "TestUtil.h"
#include "core/Errors.h"
#include "core/ListFile.h"
#include "core/SiteList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The list file on POSIX systems: devices and FIFOs, modes, owners, ACLs,
// extended attributes and hard links, symbolic links, permissions, file
// size limits, why a save writes in place, and files in use.

namespace {

using testutil::Entries;
using testutil::ListOf;
using testutil::MessageOf;
using testutil::ReadFile;
using testutil::Strings;
using testutil::TempDir;
using testutil::WriteFile;

// ---- Reading ---------------------------------------------------------------

TEST(ListFile, EndlessSourceStopsAtItsFirstNul)
{
    TSiteList list = ListOf({"old"});
    list.LoadFromFile("/dev/zero");
    EXPECT_EQ(list.Count(), 0);
}

TEST(ListFile, FifoWithoutWriterLoadsEmptyAtOnce)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    TSiteList list = ListOf({"old"});
    list.LoadFromFile(dir / "fifo");
    EXPECT_EQ(list.Count(), 0);
}

// ---- Writing ---------------------------------------------------------------

TEST(ListFile, SaveGivesANewFileThePlainModeAndKeepsAReplacedFilesMode)
{
    TempDir dir;
    const mode_t old = ::umask(022);
    ListOf({"a"}).SaveToFile(dir / "new");
    WriteFile(dir / "kept", "old");
    ::chmod((dir / "kept").c_str(), 0640);
    ListOf({"a"}).SaveToFile(dir / "kept");
    ::umask(old);

    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((dir / "kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Everything a file has besides its text.
struct TFileState {
    mode_t Mode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    nlink_t Links = 0;
    std::map<std::string, std::string> Attributes;  // the ACL among them

    bool operator==(const TFileState &) const = default;
};

std::ostream &operator<<(std::ostream &out, const TFileState &s)
{
    out << "mode " << std::oct << s.Mode << std::dec << ", owner " << s.Owner << ":" << s.Group << ", " << s.Links
        << " names, attributes";
    for (const auto &[name, value] : s.Attributes)
        out << " " << name << " (" << value.size() << " bytes)";
    return out;
}

TFileState StateOf(const std::string &path)
{
    TFileState state;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return state;
    state = {st.st_mode & 07777, st.st_uid, st.st_gid, st.st_nlink, {}};
    char names[65536];
    const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[65536];
        const ssize_t n = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
        state.Attributes[names + at] = n < 0 ? "?" : std::string(value, static_cast<std::size_t>(n));
    }
    return state;
}

// Runs a shell command; whether it succeeded.
bool Shell(const std::string &command)
{
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

TEST(ListFile, SaveKeepsAFilesAclAndExtendedAttributes)
{
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    ::chmod((dir / "list").c_str(), 0640);
    if (!Shell("setfacl -m u:nobody:rw '" + (dir / "list") + "'") ||
        ::setxattr((dir / "list").c_str(), "user.note", "keep", 4, 0) != 0 ||
        ::setxattr((dir / "list").c_str(), "user.empty", "", 0, 0) != 0)
        GTEST_SKIP() << "the file system under /tmp takes no ACL or user attribute";
    const TFileState before = StateOf(dir / "list");
    ASSERT_EQ(before.Mode, 0660u);  // the group bits show the ACL's mask
    ASSERT_EQ(before.Attributes.count("system.posix_acl_access"), 1u);

    ListOf({"new"}).SaveToFile(dir / "list");
    EXPECT_EQ(ReadFile(dir / "list"), "new\r\n");
    EXPECT_EQ(StateOf(dir / "list"), before);
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"});
}

// A folder's default ACL: a new file gets what any program's new file gets;
// a file that had no ACL of its own gets none from the save.
TEST(ListFile, SaveInAFolderWithADefaultAclChangesNoAccessRights)
{
    TempDir dir;
    WriteFile(dir / "old", "old\r\n");
    ::chmod((dir / "old").c_str(), 0640);
    if (!Shell("setfacl -d -m u:nobody:rwx,g::r-x '" + dir.Path() + "'"))
        GTEST_SKIP() << "the file system under /tmp takes no ACL";
    const int fd = ::open((dir / "reference").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const TFileState old = StateOf(dir / "old");

    ListOf({"new"}).SaveToFile(dir / "new");
    ListOf({"new"}).SaveToFile(dir / "old");
    EXPECT_EQ(StateOf(dir / "new"), StateOf(dir / "reference"));
    EXPECT_EQ(StateOf(dir / "old"), old);
    EXPECT_EQ(StateOf(dir / "old").Attributes.count("system.posix_acl_access"), 0u);
}

// A file with several names stays one file: every name shows the new text.
TEST(ListFile, SaveKeepsAFilesOtherNames)
{
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    ASSERT_EQ(::link((dir / "list").c_str(), (dir / "other").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "list").c_str(), &before), 0);

    ListOf({"new"}).SaveToFile(dir / "list");
    struct stat after {};
    ASSERT_EQ(::stat((dir / "other").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(ReadFile(dir / "other"), "new\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), (Strings{"list", "other"}));
}

TEST(ListFile, SaveThroughASymlinkReplacesItsTargetAndKeepsTheLink)
{
    TempDir dir;
    ::mkdir((dir / "real").c_str(), 0777);
    WriteFile(dir / "real/list", "old\r\n");
    ASSERT_EQ(::symlink("real/list", (dir / "link").c_str()), 0);
    ListOf({"new"}).SaveToFile(dir / "link");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "real/list"), "new\r\n");

    // A dangling link makes the file it names.
    ASSERT_EQ(::symlink("real/fresh", (dir / "dangling").c_str()), 0);
    ListOf({"x"}).SaveToFile(dir / "dangling");
    EXPECT_EQ(ReadFile(dir / "real/fresh"), "x\r\n");
}

// A name that cannot be followed to a file is no new name: the save fails and
// the links stay as they were.
TEST(ListFile, SaveThroughALinkLoopFailsAndKeepsTheLinks)
{
    TempDir dir;
    ASSERT_EQ(::symlink("b", (dir / "a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir / "b").c_str()), 0);
    EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"x"}).SaveToFile(dir / "a"); }),
              "Cannot create file \"" + (dir / "a") + "\". Too many levels of symbolic links");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "a").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), (Strings{"a", "b"}));
}

TEST(ListFile, SaveToACharacterDeviceWritesInPlace)
{
    EXPECT_NO_THROW(ListOf({"a"}).SaveToFile("/dev/null"));
}

// Why a save writes the file itself instead of replacing it: the reasons a
// test can bring about without failing a system call (the fault sweep
// fails the calls that decide the others; PermissionFailures has the folder
// that takes no new file and another owner's file).
TEST(ListFile, ASaveTellsWhyItWritesInPlace)
{
    using filesys::TInPlaceReason;
    TempDir dir;
    WriteFile(dir / "plain", "old\r\n");
    WriteFile(dir / "linked", "old\r\n");
    ASSERT_TRUE(testutil::HardLink(dir / "linked", dir / "other"));
    const struct {
        std::string name;
        TInPlaceReason reason;
    } cases[] = {
        {dir / "new", TInPlaceReason::None},
        {dir / "plain", TInPlaceReason::None},
        {dir / "linked", TInPlaceReason::OtherNames},
        {"/dev/null", TInPlaceReason::NotAFile},
    };
    for (const auto &c : cases) {
        const TSaveOutcome outcome = SaveListFile(ListOf({"a"}), c.name);
        EXPECT_EQ(outcome.InPlace, c.reason != TInPlaceReason::None) << c.name;
        EXPECT_STREQ(filesys::ReasonText(outcome.Reason), filesys::ReasonText(c.reason)) << c.name;
    }
}

// The new file, named only just before the rename, is closed after it: its
// text was flushed and is in place, so a failing close changes nothing.
TEST(ListFile, AFailingCloseAfterTheRenameChangesNothing)
{
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    testutil::TFaultyIO io;
    io.Fail(testutil::TFaultyIO::TOp::Close, 1, false);
    EXPECT_NO_THROW(ListOf({"new"}).SaveToFile(dir / "list"));
    EXPECT_EQ(ReadFile(dir / "list"), "new\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"});
}

// ---- Failures --------------------------------------------------------------

TEST(ListFile, LoadFailuresNameTheFullPathAndKeepTheList)
{
    TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0777);
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {dir / "missing", "Cannot open file \"" + (dir / "missing") + "\". No such file or directory"},
        {dir / "folder", "Cannot open file \"" + (dir / "folder") + "\". Is a directory"},
        {dir / "nowhere/list", "Cannot open file \"" + (dir / "nowhere/list") + "\". No such file or directory"},
        {dir / "folder/../x/./y", "Cannot open file \"" + (dir / "x/y") + "\". No such file or directory"},
    };
    for (const auto &c : cases) {
        TSiteList list = ListOf({"kept"});
        list.SetSelectedIndex(0);
        EXPECT_EQ(MessageOf<EFOpenError>([&] { list.LoadFromFile(c.name); }), c.message);
        EXPECT_EQ(Entries(list), Strings{"kept"});
        EXPECT_EQ(list.SelectedIndex(), 0);
    }
}

TEST(ListFile, SaveFailuresNameTheChosenFile)
{
    TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0777);
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {dir / "nowhere/list", "Cannot create file \"" + (dir / "nowhere/list") + "\". No such file or directory"},
        {dir / "folder", "Cannot create file \"" + (dir / "folder") + "\". Is a directory"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"a"}).SaveToFile(c.name); }), c.message);
}

TEST(ListFile, RelativeNamesAreShownAbsolute)
{
    TempDir dir;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    TSiteList list;
    const std::string message = MessageOf<EFOpenError>([&] { list.LoadFromFile("sub/../missing"); });
    ListOf({"a"}).SaveToFile("relative");
    std::filesystem::current_path(before);
    EXPECT_EQ(message, "Cannot open file \"" + (dir / "missing") + "\". No such file or directory");
    EXPECT_EQ(ReadFile(dir / "relative"), "a\r\n");
}

TEST(ListFile, FifoWithoutReaderFailsAtOnce)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"a"}).SaveToFile(dir / "fifo"); }),
              "Cannot create file \"" + (dir / "fifo") + "\". No such device or address");
}

// Permission checks: run as an unprivileged user in a child process.
TEST(ListFile, PermissionFailures)
{
    TempDir dir;
    WriteFile(dir / "readonly", "old\r\n");
    ::chmod((dir / "readonly").c_str(), 0444);
    WriteFile(dir / "secret", "s\r\n");
    ::chmod((dir / "secret").c_str(), 0000);
    ::mkdir((dir / "closed").c_str(), 0555);
    // A writable file in a folder that takes no new file is written in place.
    ::mkdir((dir / "fixed").c_str(), 0777);
    WriteFile(dir / "fixed/list", "old\r\n");
    ::chmod((dir / "fixed/list").c_str(), 0666);
    ::chmod((dir / "fixed").c_str(), 0555);
    // A file of another owner that we may write keeps its owner.
    WriteFile(dir / "theirs", "old\r\n");
    ::chmod((dir / "theirs").c_str(), 0666);
    const TFileState theirs = StateOf(dir / "theirs");

    const bool root = ::geteuid() == 0;
    const int rc = testutil::RunInChild([&] {
        if (!testutil::DropPrivileges())
            return 10;
        const std::string denied = "Permission denied";
        if (MessageOf<EFCreateError>([&] { ListOf({"a"}).SaveToFile(dir / "readonly"); }) !=
            "Cannot create file \"" + (dir / "readonly") + "\". " + denied)
            return 11;
        if (MessageOf<EFOpenError>([&] { TSiteList().LoadFromFile(dir / "secret"); }) !=
            "Cannot open file \"" + (dir / "secret") + "\". " + denied)
            return 12;
        if (MessageOf<EFCreateError>([&] { ListOf({"a"}).SaveToFile(dir / "closed/new"); }) !=
            "Cannot create file \"" + (dir / "closed/new") + "\". " + denied)
            return 13;
        if (SaveListFile(ListOf({"in place"}), dir / "fixed/list").Reason != filesys::TInPlaceReason::FolderClosed)
            return 14;
        const TSaveOutcome outcome = SaveListFile(ListOf({"theirs"}), dir / "theirs");
        if (root && outcome.Reason != filesys::TInPlaceReason::Owner)
            return 15;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(dir / "theirs"), "theirs\r\n");
    EXPECT_EQ(StateOf(dir / "theirs"), theirs);
    EXPECT_EQ(ReadFile(dir / "readonly"), "old\r\n");
    EXPECT_EQ(ReadFile(dir / "fixed/list"), "in place\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir / "closed"), Strings{});
}

// Another owner's file that the user may write cannot be replaced by a new
// file of the user's: that is found before the text is written, which then
// goes once, in place, and never first into a copy.
TEST(ListFile, AnotherOwnersFileIsWrittenInPlaceWithoutACopyFirst)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the file another owner than the saving user needs root";
    TempDir dir;
    WriteFile(dir / "theirs", "old\r\n");
    ::chmod((dir / "theirs").c_str(), 0666);
    const int rc = testutil::RunInChild([&] {
        if (!testutil::DropPrivileges())
            return 10;
        testutil::TFaultyIO io;
        if (SaveListFile(ListOf({"theirs"}), dir / "theirs").Reason != filesys::TInPlaceReason::Owner)
            return 11;
        return io.Written() == std::string("theirs\r\n").size() ? 0 : 12;
    });
    EXPECT_EQ(rc, 0) << "12: the text was written more than once";
    EXPECT_EQ(ReadFile(dir / "theirs"), "theirs\r\n");
}

// Temporary files that saves killed part-way left (where the file system
// has no unnamed files) are removed by the next save into the folder; one
// that a living save holds, and files that only look alike, stay.
TEST(ListFile, ASaveRemovesTheTemporaryFilesOfSavesThatNoLongerLive)
{
    TempDir dir;
    WriteFile(dir / ".quorvane-dead0001", "half a list");
    WriteFile(dir / ".quorvane-live0001", "a list being written");
    WriteFile(dir / ".quorvane-notes", "the user's");
    const int live = ::open((dir / ".quorvane-live0001").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    ListOf({"new"}).SaveToFile(dir / "list");
    ::close(live);
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), (Strings{".quorvane-live0001", ".quorvane-notes", "list"}));
}

// A disk that fills up part-way: the previous file survives byte for byte.
TEST(ListFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string old = "old list\r\nsecond\r\n";
    WriteFile(dir / "list", old);
    const int rc = testutil::RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        TSiteList big;
        for (int i = 0; i < 1000; ++i)
            big.Add("http://site" + std::to_string(i) + ".example/");
        const std::string message = MessageOf<EWriteError>([&] { big.SaveToFile(dir / "list"); });
        return message == "Stream write error" ? 0 : 11;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(dir / "list"), old);
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"});
}

// ---- Another program during a save -----------------------------------------

// File input and output whose first write starts another program that opens
// the list for appending and appends a line; a save that replaces the list
// waits for it (at most 5 s: the program is then ended), one in place lets
// it wait.
class TOtherProgramIO final : public filesys::TFileIO {
public:
    TOtherProgramIO(std::string path, bool wait) : Path_(std::move(path)), Wait_(wait) { filesys::SetIO(this); }
    ~TOtherProgramIO() override
    {
        filesys::SetIO(nullptr);
        Finish();
    }
    TOtherProgramIO(const TOtherProgramIO &) = delete;
    TOtherProgramIO &operator=(const TOtherProgramIO &) = delete;

    filesys::TResult Read(filesys::THandle file, char *data, std::size_t size, std::size_t &got) override
    {
        return Io_.Read(file, data, size, got);
    }
    filesys::TResult Write(filesys::THandle file, const char *data, std::size_t size) override
    {
        if (Child_ == 0) {
            Started_ = std::chrono::steady_clock::now();
            Child_ = ::fork();
            if (Child_ == 0) {
                const int fd = ::open(Path_.c_str(), O_WRONLY | O_APPEND);
                ::_exit(fd >= 0 && ::write(fd, "appended\r\n", 10) == 10 && ::close(fd) == 0 ? 0 : 1);
            }
            if (Wait_)
                Finish();
        }
        return Io_.Write(file, data, size);
    }
    filesys::TResult Seek(filesys::THandle file, std::uint64_t offset) override { return Io_.Seek(file, offset); }
    filesys::TResult Truncate(filesys::THandle file, std::uint64_t size) override { return Io_.Truncate(file, size); }
    filesys::TResult Sync(filesys::THandle file) override { return Io_.Sync(file); }
    filesys::TResult Close(filesys::THandle file) override { return Io_.Close(file); }

    // Waits for the other program: its exit status, or -1 where it was
    // ended after 5 s.
    int Finish()
    {
        while (Child_ > 0 && Status_ < -1) {
            int status = 0;
            const pid_t done = ::waitpid(Child_, &status, WNOHANG);
            if (done == Child_) {
                Status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                Held_ = std::chrono::steady_clock::now() - Started_;
            } else if (std::chrono::steady_clock::now() - Started_ > std::chrono::seconds(5)) {
                ::kill(Child_, SIGKILL);
                ::waitpid(Child_, &status, 0);
                Status_ = -1;
            } else {
                ::usleep(1000);
            }
        }
        return Status_;
    }
    // How long the other program took, from its start to its end.
    double Held() const { return std::chrono::duration<double>(Held_).count(); }

private:
    filesys::TFileIO &Io_ = filesys::PlatformFileSystem();
    std::string Path_;
    bool Wait_;
    pid_t Child_ = 0;
    int Status_ = -2;
    std::chrono::steady_clock::time_point Started_;
    std::chrono::steady_clock::duration Held_{};
};

// A program that opens the list for writing while a save replaces it is let
// in at once, onto the file that keeps the name, and the save stops,
// refused as in use: what that program wrote stays. While a save writes
// the list in place, such a program waits until the write ends, then opens
// the one named file.
TEST(ListFile, AnotherProgramThatOpensTheListDuringASave)
{
    TempDir dir;
    const std::string list = dir / "list";
    {
        WriteFile(list, "old\r\n");
        TOtherProgramIO other(list, true);
        EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(list); }),
                  "Cannot create file \"" + list + "\". Device or resource busy");
        EXPECT_EQ(other.Finish(), 0) << "the other program was held 5 s";
        EXPECT_LT(other.Held(), 1.0);
        EXPECT_EQ(ReadFile(list), "old\r\nappended\r\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    }
    {
        WriteFile(list, "old\r\n");
        ASSERT_EQ(::link(list.c_str(), (dir / "second").c_str()), 0);
        TOtherProgramIO other(list, false);
        EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(list); }), "");
        EXPECT_EQ(other.Finish(), 0);
        EXPECT_EQ(ReadFile(list), "new\r\nappended\r\n");
        EXPECT_EQ(ReadFile(dir / "second"), "new\r\nappended\r\n");
    }
}

// File input and output whose first write runs a shell command: another
// program that moves the list or puts a file of its own at its name while a
// save writes.
class TMidSaveIO final : public filesys::TFileIO {
public:
    explicit TMidSaveIO(std::string command) : Command_(std::move(command)) { filesys::SetIO(this); }
    ~TMidSaveIO() override { filesys::SetIO(nullptr); }
    TMidSaveIO(const TMidSaveIO &) = delete;
    TMidSaveIO &operator=(const TMidSaveIO &) = delete;

    filesys::TResult Read(filesys::THandle file, char *data, std::size_t size, std::size_t &got) override
    {
        return Io_.Read(file, data, size, got);
    }
    filesys::TResult Write(filesys::THandle file, const char *data, std::size_t size) override
    {
        if (!Command_.empty() && std::system(std::exchange(Command_, std::string()).c_str()) != 0)
            ADD_FAILURE() << "the other program failed";
        return Io_.Write(file, data, size);
    }
    filesys::TResult Seek(filesys::THandle file, std::uint64_t offset) override { return Io_.Seek(file, offset); }
    filesys::TResult Truncate(filesys::THandle file, std::uint64_t size) override { return Io_.Truncate(file, size); }
    filesys::TResult Sync(filesys::THandle file) override { return Io_.Sync(file); }
    filesys::TResult Close(filesys::THandle file) override { return Io_.Close(file); }

private:
    filesys::TFileIO &Io_ = filesys::PlatformFileSystem();
    std::string Command_;
};

// While a save writes its new file, another program moves the list and
// puts its own file at the list's name (as editors that keep a backup save)
// or only moves it. Where another file holds the name, the save is refused
// as in use and that file keeps the name, whatever became of the old one;
// a list only moved is written where it now is.
TEST(ListFile, AnotherProgramsFileAtTheNameKeepsIt)
{
    const struct {
        const char *program;
        bool refused;
        Strings names;
        std::string list, moved;
    } cases[] = {
        {"mv list list~ && printf 'theirs\\r\\n' > list", true, {"list", "list~"}, "theirs\r\n", "old\r\n"},
        {"rm list && printf 'theirs\\r\\n' > list", true, {"list"}, "theirs\r\n", ""},
        {"mv list list~", false, {"list~"}, "", "new\r\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        WriteFile(dir / "list", "old\r\n");
        TMidSaveIO other("cd '" + dir.Path() + "' && " + c.program);
        const std::string message = MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(dir / "list"); });
        EXPECT_EQ(message, c.refused ? "Cannot create file \"" + (dir / "list") + "\". Device or resource busy" : "")
            << c.program;
        EXPECT_EQ(testutil::FolderEntries(dir.Path()), c.names) << c.program;
        if (!c.list.empty()) {
            EXPECT_EQ(ReadFile(dir / "list"), c.list) << c.program;
        }
        if (!c.moved.empty()) {
            EXPECT_EQ(ReadFile(dir / "list~"), c.moved) << c.program;
        }
    }
}

// Programs that open the list without waiting (O_NONBLOCK: truncate,
// touch) while a save replaces it fail with "Resource temporarily
// unavailable"; one that wrote nothing leaves the save to go on, and one
// that tries again gets in, the save then refused as in use.
TEST(ListFile, AnOpenThatDidNotWaitLeavesTheSaveToGoOn)
{
    const struct {
        const char *program;
        bool refused;
        std::string list;
    } cases[] = {
        {"truncate -s 0 list 2>/dev/null; true", false, "new\r\n"},
        {"touch list", false, "new\r\n"},
        {"truncate -s 0 list 2>/dev/null; printf 'appended\\r\\n' >> list", true, "old\r\nappended\r\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        WriteFile(dir / "list", "old\r\n");
        TMidSaveIO other("cd '" + dir.Path() + "' && " + c.program);
        const std::string message = MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(dir / "list"); });
        EXPECT_EQ(message, c.refused ? "Cannot create file \"" + (dir / "list") + "\". Device or resource busy" : "")
            << c.program;
        EXPECT_EQ(ReadFile(dir / "list"), c.list) << c.program;
        EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"}) << c.program;
    }
}

// File input and output whose first flush starts another program that
// opens the list for appending, then stays two seconds where no signal
// reaches the saving thread, as one part of a flush on a slow disk does in
// the kernel.
class TSlowFlushIO final : public filesys::TFileIO {
public:
    explicit TSlowFlushIO(std::string path) : Path_(std::move(path)) { filesys::SetIO(this); }
    ~TSlowFlushIO() override
    {
        filesys::SetIO(nullptr);
        if (Child_ > 0)
            ::waitpid(Child_, nullptr, 0);
    }
    TSlowFlushIO(const TSlowFlushIO &) = delete;
    TSlowFlushIO &operator=(const TSlowFlushIO &) = delete;

    filesys::TResult Read(filesys::THandle file, char *data, std::size_t size, std::size_t &got) override
    {
        return Io_.Read(file, data, size, got);
    }
    filesys::TResult Write(filesys::THandle file, const char *data, std::size_t size) override
    {
        return Io_.Write(file, data, size);
    }
    filesys::TResult Seek(filesys::THandle file, std::uint64_t offset) override { return Io_.Seek(file, offset); }
    filesys::TResult Truncate(filesys::THandle file, std::uint64_t size) override { return Io_.Truncate(file, size); }
    filesys::TResult Sync(filesys::THandle file) override
    {
        if (Child_ == 0) {
            Child_ = ::fork();
            if (Child_ == 0) {
                const auto start = std::chrono::steady_clock::now();
                const int fd = ::open(Path_.c_str(), O_WRONLY | O_APPEND);
                const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const bool wrote = fd >= 0 && ::write(fd, "appended\r\n", 10) == 10 && ::close(fd) == 0;
                ::_exit(!wrote ? 2 : held < 0.1 ? 0 : 1);
            }
            sigset_t io, was;
            sigemptyset(&io);
            sigaddset(&io, SIGIO);
            ::sigprocmask(SIG_BLOCK, &io, &was);
            ::usleep(2000000);
            ::sigprocmask(SIG_SETMASK, &was, nullptr);
        }
        return Io_.Sync(file);
    }
    filesys::TResult Close(filesys::THandle file) override { return Io_.Close(file); }

    // The other program's exit status: 0 let in within a tenth of a second,
    // 1 held longer, 2 it failed.
    int Finish()
    {
        int status = 0;
        if (Child_ <= 0 || ::waitpid(Child_, &status, 0) != Child_)
            return -1;
        Child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    filesys::TFileIO &Io_ = filesys::PlatformFileSystem();
    std::string Path_;
    pid_t Child_ = 0;
};

// A program that opens the list for writing while the save's thread is held
// in a flush is let in within a tenth of a second, not when the flush part
// ends; the save stops at its next step, refused as in use.
TEST(ListFile, AnotherProgramIsLetInDuringAFlush)
{
    TempDir dir;
    const std::string list = dir / "list";
    WriteFile(list, "old\r\n");
    TSlowFlushIO other(list);
    EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(list); }),
              "Cannot create file \"" + list + "\". Device or resource busy");
    EXPECT_EQ(other.Finish(), 0) << "1: the other program was held until the flush part ended";
    EXPECT_EQ(ReadFile(list), "old\r\nappended\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"});
}

// ---- Files in use ------------------------------------------------------------

// Where no lease can be had (another owner's file, saved by an ordinary
// user), the lock every save and load takes still keeps two Quorvanes
// apart: a save's lock refuses a save and a load, a load's lock a save.
// (The two programs test has real programs and leases; here the lock is
// the test's own.)
TEST(ListFile, AnotherQuorvanesLockMakesTheFileBusy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the file another owner than the saving user needs root";
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    ::chmod((dir / "list").c_str(), 0666);
    const std::string busy = "\". Device or resource busy";
    for (const bool exclusive : {true, false}) {
        const int fd = ::open((dir / "list").c_str(), O_RDONLY);
        ASSERT_EQ(::flock(fd, exclusive ? LOCK_EX : LOCK_SH), 0);
        const int rc = testutil::RunInChild([&] {
            if (!testutil::DropPrivileges())
                return 10;
            if (MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(dir / "list"); }) !=
                "Cannot create file \"" + (dir / "list") + busy)
                return 11;
            TSiteList list;
            const std::string load = MessageOf<EFOpenError>([&] { list.LoadFromFile(dir / "list"); });
            if (exclusive ? load != "Cannot open file \"" + (dir / "list") + busy : !load.empty())
                return 12;
            return 0;
        });
        ::close(fd);
        EXPECT_EQ(rc, 0) << (exclusive ? "held by a save" : "held by a load");
    }
    EXPECT_EQ(ReadFile(dir / "list"), "old\r\n");
}

}  // namespace
