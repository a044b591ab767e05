#include "ListTestUtil.h"
#include "TestUtil.h"
#include "core/CodeGenerator.h"
#include "core/Errors.h"
#include "core/SiteList.h"

#include <gtest/gtest.h>

#include <iterator>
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

// ---- Lists made by other programs: byte order marks -------------------------

// UTF-16 of ASCII and two-byte UTF-8 text, little- or big-endian.
std::string Utf16(std::u16string_view text, bool bigEndian)
{
    std::string bytes;
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

const std::string kCafe = "http://caf\xc3\xa9.test/";  // the same site in UTF-8
const std::u16string kCafe16 = u"http://caf\u00e9.test/";
const std::string kSmile = "http://\xf0\x9f\x98\x80.test/";  // a character beyond U+FFFF
const std::u16string kSmile16 = u"http://\U0001F600.test/";
const std::string kAdded = "http://added.test/";

struct FormCase {
    const char *name;
    std::string bytes;      // the file
    Strings entries;        // the list it loads as
    std::string unchanged;  // the file an unchanged list saves ("" = the file itself)
    std::string added;      // what a save after adding kAdded appends to that
};

void PrintTo(const FormCase &c, std::ostream *out)
{
    *out << c.name;
}

class MarkedFile : public testing::TestWithParam<FormCase> {};

// Read in the form the mark names, the mark no part of any entry or of the
// generated code, and written back in that form.
TEST_P(MarkedFile, LoadsItsSitesAndSavesBackInItsForm)
{
    const FormCase &c = GetParam();
    TempDir dir;
    WriteFile(dir / "list", c.bytes);
    TSiteList list;
    list.LoadFromFile(dir / "list");
    ASSERT_EQ(Entries(list), c.entries);
    if (list.Count() > 0) {
        const TGeneratedCode code = GenerateCode(list);
        EXPECT_EQ(*std::next(code.ScriptLines.begin(), 4), "brindells[0]=\"" + c.entries[0] + "\"");
        EXPECT_EQ(code.ScriptLines.Text().find("\xef\xbb\xbf"), std::string::npos);
    }
    const std::string unchanged = c.unchanged.empty() ? c.bytes : c.unchanged;
    list.SaveToFile(dir / "unchanged");
    EXPECT_EQ(ReadFile(dir / "unchanged"), unchanged);
    list.Add(kAdded);
    list.SaveToFile(dir / "added");
    EXPECT_EQ(ReadFile(dir / "added"), unchanged + c.added);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkedFile,
    testing::Values(
        FormCase{"Utf8WithMark",
                 "\xef\xbb\xbfhttp://a.test/\r\n" + kCafe + "\r\n",
                 {"http://a.test/", kCafe},
                 "",
                 kAdded + "\r\n"},
        FormCase{"Utf16LEWithMark",
                 "\xff\xfe" + Utf16(u"http://a.test/\r\n" + kCafe16 + u"\r\n" + kSmile16 + u"\r\n", false),
                 {"http://a.test/", kCafe, kSmile},
                 "",
                 Utf16(u"http://added.test/\r\n", false)},
        FormCase{"Utf16BEWithMark",
                 "\xfe\xff" + Utf16(u"http://a.test/\r\n" + kCafe16 + u"\r\n", true),
                 {"http://a.test/", kCafe},
                 "",
                 Utf16(u"http://added.test/\r\n", true)},
        FormCase{"Utf16LEWithLfAndNoLastLineEnd",
                 "\xff\xfe" + Utf16(u"a\nb", false),
                 {"a", "b"},
                 "\xff\xfe" + Utf16(u"a\r\nb\r\n", false),
                 Utf16(u"http://added.test/\r\n", false)},
        FormCase{"Utf16EndsAtUnitZero",
                 "\xff\xfe" + Utf16(std::u16string(u"a\r\n\0b\r\n", 7), false),
                 {"a"},
                 "\xff\xfe" + Utf16(u"a\r\n", false),
                 Utf16(u"http://added.test/\r\n", false)},
        FormCase{"OnlyAMark", "\xef\xbb\xbf", {}, "", kAdded + "\r\n"},
        FormCase{"OnlyAUtf16Mark", "\xfe\xff", {}, "", Utf16(u"http://added.test/\r\n", true)},
        FormCase{"Utf8WithoutMark", kCafe + "\r\n", {kCafe}, "", kAdded + "\r\n"},
        FormCase{"EightBitWithoutMark", "caf\xe9\r\n", {"caf\xe9"}, "", kAdded + "\r\n"},
        FormCase{"FfFeOfOddLength",
                 "\xff\xfe"
                 "a\r\n",
                 {"\xff\xfe"
                  "a"},
                 "",
                 kAdded + "\r\n"},
        FormCase{"FfFeWithAnUnpairedSurrogate",
                 "\xff\xfe\x41\xd8"
                 "ab\r\n",
                 {"\xff\xfe\x41\xd8"
                  "ab"},
                 "",
                 kAdded + "\r\n"},
        FormCase{"Utf32Mark", std::string("\xff\xfe\0\0a\0\0\0", 8), {"\xff\xfe"}, "\xff\xfe\r\n", kAdded + "\r\n"}),
    [](const testing::TestParamInfo<FormCase> &info) { return info.param.name; });

// A list's form goes with what it was loaded from: a cleared list, and an
// entry that UTF-16 cannot hold (bytes that are not UTF-8, which only the
// core's Add can give), are saved as bytes.
TEST(ListFile, ClearedListsAndEntriesUtf16CannotHoldAreSavedAsBytes)
{
    TempDir dir;
    WriteFile(dir / "list", "\xff\xfe" + Utf16(u"a\r\n", false));
    TSiteList list;
    list.LoadFromFile(dir / "list");
    list.Add("caf\xe9");
    list.SaveToFile(dir / "eight-bit");
    EXPECT_EQ(ReadFile(dir / "eight-bit"), "a\r\ncaf\xe9\r\n");
    list.Clear();
    list.Add("b");
    list.SaveToFile(dir / "cleared");
    EXPECT_EQ(ReadFile(dir / "cleared"), "b\r\n");
}

// ---- Failures part-way -----------------------------------------------------

// Lines enough to take several of the writer's 1 MiB writes.
Strings ManySites(const std::string &prefix, int count)
{
    Strings sites;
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
    int oldLines;  // the old file's size, in lines
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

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
    EXPECT_TRUE(ReadFile(dir / "other") == old);
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), (Strings{"list", "other"}));
}

const auto kFaultName = [](const testing::TestParamInfo<FaultCase> &info) { return info.param.name; };
// A failing close of the new file is a platform's matter: before the
// replace on Windows, after it where the new file is named only then
// (ListFileWin32Test.cpp, ListFilePosixTest.cpp).
INSTANTIATE_TEST_SUITE_P(Cases, FailedSave, testing::Values(kFaults[0], kFaults[1], kFaults[2], kFaults[3]),
                         kFaultName);
INSTANTIATE_TEST_SUITE_P(Cases, FailedSaveInPlace,
                         testing::Values(kFaults[0], kFaults[1], kFaults[2], kFaults[3], kFaults[4],
                                         FaultCase{"Truncate", TFaultyIO::TOp::Truncate, 1, false, 80000}),
                         kFaultName);

TEST(ListFile, InPlaceSaveReplacesTheWholeOldText)
{
    TempDir dir;
    WriteFile(dir / "list", "");
    ASSERT_TRUE(testutil::HardLink(dir / "list", dir / "other"));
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
    io.Fail(TFaultyIO::TOp::Write, 2, true);
    EXPECT_EQ(MessageOf<EWriteError>([&] { ListOf(ManySites("new-", 100000)).SaveToFile(dir / "list"); }),
              "Stream write error");
}

}  // namespace
