/*
 * Tests the list file through TSiteList and the testutil helpers. Read cases write raw bytes and
 * check the entries a load gives, and that the load clears the selection. Save cases check the
 * exact bytes written, whether a longer old file keeps a tail, and whether a temporary file is
 * left behind. Random and very large lists are saved and loaded back. Fault cases make one write,
 * sync, close or truncate fail, both for a file that is replaced and for one written in place
 * because it has a second hard link, and check that the old text and the folder are unchanged.
 */
#include "ListTestUtil.h"
#include "TestUtil.h"
#include "core/Errors.h"
#include "core/SiteList.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// The list file on every platform: the line rules, the written form, round
// trips, and failures part-way through a save.

namespace {

using testutil::Entries;
using testutil::ListOf;
using testutil::MessageOf;
using testutil::ReadFile;
using testutil::Strings;
using testutil::TempDir;
using testutil::TFaultyIO;
using testutil::WriteFile;

// ---- Reading: the line rules ---------------------------------------------

struct ReadCase {
    const char *name;
    // This is a std::string, not a const char *, so the cases built with the s suffix keep their
    // embedded NUL bytes; a plain literal would stop at the first NUL.
    std::string bytes;
    Strings entries;
};

// gtest prints a failing parameter through PrintTo, so a failure shows the case name instead of
// raw bytes that may hold control characters.
void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadForm : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadForm, LoadsTheLinesTheRulesGive)
{
    TempDir dir;
    WriteFile(dir / "list", GetParam().bytes);
    // The list starts with an entry and a selection, so the checks prove that the load replaces
    // both rather than adding to them.
    TSiteList list = ListOf({"old"});
    list.SetSelectedIndex(0);
    list.LoadFromFile(dir / "list");
    EXPECT_EQ(Entries(list), GetParam().entries);
    EXPECT_EQ(list.SelectedIndex(), -1);
}

using namespace std::string_literals;

// Tracing the cases through AdoptLines: in "a\n\rb" the LF ends "a", then the CR ends an empty
// line because a B follows it, not an LF. In "a\rb\r\n" the final CR LF reaches the end, so no
// empty last entry appears. "\r\n\n\r" gives three empty entries, and an empty file gives none.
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

TEST(ListFile, SaveWritesEachEntryWithCrLf)
{
    TempDir dir;
    // The empty entry becomes a bare CR LF. The high byte and the quotes are written unchanged.
    ListOf({"a", "", "caf\xe9 \"q\""}).SaveToFile(dir / "out");
    EXPECT_EQ(ReadFile(dir / "out"), "a\r\n\r\ncaf\xe9 \"q\"\r\n");
    // An empty list still creates the file, with no bytes in it.
    TSiteList().SaveToFile(dir / "empty");
    EXPECT_TRUE(testutil::Exists(dir / "empty"));
    EXPECT_EQ(ReadFile(dir / "empty"), "");
}

TEST(ListFile, SaveReplacesALongerFileWholeAndLeavesNoTemporaryFile)
{
    TempDir dir;
    // The old file is far longer than the new text, so any tail left by writing over it would show
    // in the bytes read back.
    WriteFile(dir / "out", std::string(100000, 'x'));
    ListOf({"short"}).SaveToFile(dir / "out");
    EXPECT_EQ(ReadFile(dir / "out"), "short\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"out"});
}

TEST(ListFile, SaveAndLoadRoundTripRandomLists)
{
    TempDir dir;
    // The fixed seed makes every round repeat from run to run. Each round has 0 to 39 entries of 0
    // to 29 bytes, with every byte value allowed except CR, LF and NUL, which Add rejects.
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
    // Sizes of 3 MiB, 1 MiB, 1 MiB minus 2 and 0 bytes, filled with 'a' to 'd'. The third entry
    // plus its CR LF is exactly 1 MiB.
    for (std::size_t size : {std::size_t{3} << 20, std::size_t{1} << 20, std::size_t{(1 << 20) - 2}, std::size_t{0}})
        entries.push_back(std::string(size, static_cast<char>('a' + entries.size())));
    for (int i = 0; i < 30000; ++i)  // many small entries across several buffers
        entries.push_back("http://site" + std::to_string(i) + ".example/");
    ListOf(entries).SaveToFile(dir / "big");
    TSiteList loaded;
    loaded.LoadFromFile(dir / "big");
    // EXPECT_TRUE on == is used instead of EXPECT_EQ, so a failure does not print megabytes of
    // text.
    EXPECT_TRUE(Entries(loaded) == entries);
}

// ---- Failures part-way -----------------------------------------------------

// Lines enough to take several of the writer's 1 MiB writes.
Strings ManySites(const std::string &prefix, int count)
{
    Strings sites;
    // Each line is about 25 bytes plus CR LF. So 80000 old lines come to about 2 MB, and the
    // 100000 new lines span at least three 1 MiB writes.
    sites.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        sites.push_back("http://" + prefix + std::to_string(i) + ".example/");
    return sites;
}

std::string TextOf(const Strings &entries)
{
    std::string text;
    for (const std::string &entry : entries)
        text += entry + "\r\n";
    return text;
}

struct FaultCase {
    const char *name;
    TFaultyIO::TOp op;
    int nth;
    bool persist;
    // Three lines make an old file much shorter than the new text, unlike the 80000-line cases.
    int oldLines;  // the old file's size, in lines
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

// Every case fails once (persist is false), at the write, sync or close named by op and nth.
const std::vector<FaultCase> kFaults = {
    {"FirstWrite", TFaultyIO::TOp::Write, 1, false, 80000},
    {"SecondWrite", TFaultyIO::TOp::Write, 2, false, 80000},
    {"ThirdWriteOverAShortFile", TFaultyIO::TOp::Write, 3, false, 3},
    {"Sync", TFaultyIO::TOp::Sync, 1, false, 80000},
    {"Close", TFaultyIO::TOp::Close, 1, false, 80000},
};

class FailedSave : public testing::TestWithParam<FaultCase> {};
class FailedSaveInPlace : public testing::TestWithParam<FaultCase> {};

// A disk that fails part-way: the previous file survives byte for byte and no
// temporary file is left.
TEST_P(FailedSave, KeepsTheOldFileAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string old = TextOf(ManySites("old-", GetParam().oldLines));
    WriteFile(dir / "list", old);
    TFaultyIO io;
    // The fault is armed before the save, so every call of that operation during the save is
    // counted.
    io.Fail(GetParam().op, GetParam().nth, GetParam().persist);
    EXPECT_EQ(MessageOf<EWriteError>([&] { ListOf(ManySites("new-", 100000)).SaveToFile(dir / "list"); }),
              "Stream write error");
    EXPECT_TRUE(ReadFile(dir / "list") == old);
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"});
}

// A file written in place (it has a second name, which a new file would not
// have) gets its old bytes back when the new text cannot be stored whole.
TEST_P(FailedSaveInPlace, RestoresTheOldText)
{
    TempDir dir;
    const std::string old = TextOf(ManySites("old-", GetParam().oldLines));
    WriteFile(dir / "list", old);
    ASSERT_TRUE(testutil::HardLink(dir / "list", dir / "other"));
    TFaultyIO io;
    io.Fail(GetParam().op, GetParam().nth, GetParam().persist);
    EXPECT_EQ(MessageOf<EWriteError>([&] { ListOf(ManySites("new-", 100000)).SaveToFile(dir / "list"); }),
              "Stream write error");
    EXPECT_TRUE(ReadFile(dir / "list") == old);
    // Both names must show the old text, which proves the restore went into the one shared file.
    EXPECT_TRUE(ReadFile(dir / "other") == old);
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), (Strings{"list", "other"}));
}

const auto kFaultName = [](const testing::TestParamInfo<FaultCase> &info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Cases, FailedSave, testing::ValuesIn(kFaults), kFaultName);
// The Truncate fault is added only to the in-place suite.
INSTANTIATE_TEST_SUITE_P(Cases, FailedSaveInPlace,
                         testing::Values(kFaults[0], kFaults[1], kFaults[2], kFaults[3], kFaults[4],
                                         FaultCase{"Truncate", TFaultyIO::TOp::Truncate, 1, false, 80000}),
                         kFaultName);

TEST(ListFile, InPlaceSaveReplacesTheWholeOldText)
{
    TempDir dir;
    WriteFile(dir / "list", "");
    ASSERT_TRUE(testutil::HardLink(dir / "list", dir / "other"));
    // First the old text is longer than the new 40000 lines, then it is shorter. So the in-place
    // save must both cut a longer file and grow a short one, and "other" must match either way.
    for (const int oldLines : {80000, 2}) {
        WriteFile(dir / "list", TextOf(ManySites("old-", oldLines)));
        const Strings sites = ManySites("new-", 40000);
        ListOf(sites).SaveToFile(dir / "list");
        EXPECT_TRUE(ReadFile(dir / "other") == TextOf(sites)) << oldLines << " old lines";
    }
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), (Strings{"list", "other"}));
}

// A failure that lasts: the old text cannot be written back either, and the
// save still says so.
TEST(ListFile, InPlaceFailureThatLastsIsStillReported)
{
    TempDir dir;
    WriteFile(dir / "list", TextOf(ManySites("old-", 80000)));
    ASSERT_TRUE(testutil::HardLink(dir / "list", dir / "other"));
    TFaultyIO io;
    // With persist set, the second write and every later one fail, so writing back the old text
    // fails too. Only the error message is checked here.
    io.Fail(TFaultyIO::TOp::Write, 2, true);
    EXPECT_EQ(MessageOf<EWriteError>([&] { ListOf(ManySites("new-", 100000)).SaveToFile(dir / "list"); }),
              "Stream write error");
}

}  // namespace
