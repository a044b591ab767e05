#include "TestUtil.h"
#include "core/Errors.h"
#include "core/SiteList.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;
using Strings = std::vector<std::string>;

Strings Entries(const TSiteList &list)
{
    Strings entries;
    for (int i = 0; i < list.Count(); ++i)
        entries.emplace_back(list.Get(i));
    return entries;
}

TSiteList ListOf(const Strings &entries)
{
    TSiteList list;
    for (const std::string &entry : entries)
        list.Add(entry);
    return list;
}

// The message of the error that body raises, or "" if it raises none.
template <typename Error, typename Body> std::string MessageOf(Body body)
{
    try {
        body();
    } catch (const Error &e) {
        return e.what();
    }
    return "";
}

// ---- Reading: the line rules ---------------------------------------------

struct ReadCase {
    const char *name;
    std::string bytes;
    Strings entries;
};

void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadForm : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadForm, LoadsTheLinesTheRulesGive)
{
    TempDir dir;
    WriteFile(dir / "list", GetParam().bytes);
    TSiteList list = ListOf({"old"});
    list.SetSelectedIndex(0);
    list.LoadFromFile(dir / "list");
    EXPECT_EQ(Entries(list), GetParam().entries);
    EXPECT_EQ(list.SelectedIndex(), -1);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadForm,
    testing::Values(ReadCase{"EmptyFile", "", {}}, ReadCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                    ReadCase{"LastLineWithoutEnd", "a\r\n\r\nb", {"a", "", "b"}},
                    ReadCase{"LfThenCrIsTwoEnds", "a\n\rb", {"a", "", "b"}}, ReadCase{"LoneCr", "a\rb\r\n", {"a", "b"}},
                    ReadCase{"LoneLf", "a\nb\n", {"a", "b"}}, ReadCase{"OnlyLineEnds", "\r\n\n\r", {"", "", ""}},
                    ReadCase{"CrCrLf", "a\r\r\nb", {"a", "", "b"}}, ReadCase{"NulEndsTheData", "a\r\n\0b\r\n"s, {"a"}},
                    ReadCase{"NulFirst", "\0a\r\n"s, {}}, ReadCase{"NulMidLine", "ab\0c\r\nd"s, {"ab"}},
                    ReadCase{"SpacesKept", "  a \t\r\n \r\n", {"  a \t", " "}},
                    ReadCase{"HighBytesKept", "caf\xe9\r\n\xc3\xa9\xff\r\n", {"caf\xe9", "\xc3\xa9\xff"}},
                    ReadCase{"DuplicatesKept", "x\nx\n", {"x", "x"}}),
    [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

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

TEST(ListFile, SaveWritesEachEntryWithCrLf)
{
    TempDir dir;
    ListOf({"a", "", "caf\xe9 \"q\""}).SaveToFile(dir / "out");
    EXPECT_EQ(ReadFile(dir / "out"), "a\r\n\r\ncaf\xe9 \"q\"\r\n");
    TSiteList().SaveToFile(dir / "empty");
    EXPECT_TRUE(testutil::Exists(dir / "empty"));
    EXPECT_EQ(ReadFile(dir / "empty"), "");
}

TEST(ListFile, SaveReplacesALongerFileWholeAndLeavesNoTemporaryFile)
{
    TempDir dir;
    WriteFile(dir / "out", std::string(100000, 'x'));
    ListOf({"short"}).SaveToFile(dir / "out");
    EXPECT_EQ(ReadFile(dir / "out"), "short\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"out"});
}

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

TEST(ListFile, SaveToACharacterDeviceWritesInPlace)
{
    EXPECT_NO_THROW(ListOf({"a"}).SaveToFile("/dev/null"));
}

TEST(ListFile, SaveAndLoadRoundTripRandomLists)
{
    TempDir dir;
    std::mt19937 random(12345);
    for (int round = 0; round < 50; ++round) {
        Strings entries(random() % 40);
        for (std::string &entry : entries) {
            entry.resize(random() % 30);
            for (char &c : entry) {
                do
                    c = static_cast<char>(random() % 256);
                while (c == '\r' || c == '\n' || c == '\0');
            }
        }
        ListOf(entries).SaveToFile(dir / "round");
        TSiteList loaded;
        loaded.LoadFromFile(dir / "round");
        ASSERT_EQ(Entries(loaded), entries) << "round " << round;
    }
}

TEST(ListFile, EntriesLargerThanTheWriteBufferSurviveARoundTrip)
{
    TempDir dir;
    Strings entries;
    for (std::size_t size : {std::size_t{3} << 20, std::size_t{1} << 20, std::size_t{(1 << 20) - 2}, std::size_t{0}})
        entries.push_back(std::string(size, static_cast<char>('a' + entries.size())));
    for (int i = 0; i < 30000; ++i)  // many small entries across several buffers
        entries.push_back("http://site" + std::to_string(i) + ".example/");
    ListOf(entries).SaveToFile(dir / "big");
    TSiteList loaded;
    loaded.LoadFromFile(dir / "big");
    EXPECT_TRUE(Entries(loaded) == entries);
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
        ListOf({"in place"}).SaveToFile(dir / "fixed/list");
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(dir / "readonly"), "old\r\n");
    EXPECT_EQ(ReadFile(dir / "fixed/list"), "in place\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir / "closed"), Strings{});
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

}  // namespace
