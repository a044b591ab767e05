#include "ListTestUtil.h"
#include "TestUtil.h"
#include "core/Errors.h"
#include "core/FileSystemWin32.h"
#include "core/SiteList.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

// The list file on Windows: the system's messages, UTF-8 names, long names,
// the read-only attribute, sharing, and what a replace keeps.

namespace {

using testutil::Entries;
using testutil::ListOf;
using testutil::MessageOf;
using testutil::ReadFile;
using testutil::Strings;
using testutil::TempDir;
using testutil::Widen;
using testutil::WriteFile;

// The system's text for an error, as the messages end: Wine's texts differ
// from Windows', so the tests never spell them out.
std::string SystemText(DWORD error)
{
    wchar_t text[256] = {};
    const DWORD size = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, 256, nullptr);
    std::string narrow = testutil::Narrow(std::wstring(text, size));
    while (!narrow.empty() && (static_cast<unsigned char>(narrow.back()) <= 0x20 || narrow.back() == '.'))
        narrow.pop_back();
    return narrow;
}

bool UnderWine()
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// A handle held open as another program would hold it.
class THeld {
public:
    THeld(const std::string &path, DWORD access, DWORD share)
        : File_(::CreateFileW(testutil::LongName(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~THeld()
    {
        if (File_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(File_);
    }
    THeld(const THeld &) = delete;
    THeld &operator=(const THeld &) = delete;
    bool Open() const { return File_ != INVALID_HANDLE_VALUE; }
    bool Write(const std::string &bytes) const
    {
        DWORD n = 0;
        return ::WriteFile(File_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    }

private:
    HANDLE File_;
};

TEST(ListFileWindows, FailuresNameTheFullPathWithTheSystemsText)
{
    TempDir dir;
    ::CreateDirectoryW(Widen(dir / "folder").c_str(), nullptr);
    const std::string open = "Cannot open file \"";
    const std::string create = "Cannot create file \"";
    EXPECT_EQ(MessageOf<EFOpenError>([&] { TSiteList().LoadFromFile(dir / "missing.txt"); }),
              open + (dir / "missing.txt") + "\". " + SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(MessageOf<EFOpenError>([&] { TSiteList().LoadFromFile(dir / "nowhere\\list"); }),
              open + (dir / "nowhere\\list") + "\". " + SystemText(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(MessageOf<EFOpenError>([&] { TSiteList().LoadFromFile(dir / "folder"); }),
              open + (dir / "folder") + "\". " + SystemText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"a"}).SaveToFile(dir / "nowhere\\list"); }),
              create + (dir / "nowhere\\list") + "\". " + SystemText(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"a"}).SaveToFile(dir / "folder"); }),
              create + (dir / "folder") + "\". " + SystemText(ERROR_ACCESS_DENIED));
    // Forward slashes and dots are made into the system's full form.
    EXPECT_EQ(MessageOf<EFOpenError>([&] { TSiteList().LoadFromFile(dir.Path() + "/folder/../x.txt"); }),
              open + (dir / "x.txt") + "\". " + SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"folder"});
}

TEST(ListFileWindows, ReadOnlyFileIsRefusedAndKept)
{
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    ASSERT_TRUE(::SetFileAttributesW(Widen(dir / "list").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(dir / "list"); }),
              "Cannot create file \"" + (dir / "list") + "\". " + SystemText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadFile(dir / "list"), "old\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"});
}

// Another program holds the file: a save waits for nobody and touches nothing;
// a load is shut out by a writer but not by a reader.
TEST(ListFileWindows, FilesHeldByAnotherProgram)
{
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    const std::string violation = SystemText(ERROR_SHARING_VIOLATION);
    {
        THeld held(dir / "list", GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(held.Open());
        EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(dir / "list"); }),
                  "Cannot create file \"" + (dir / "list") + "\". " + violation);
        TSiteList list;
        list.LoadFromFile(dir / "list");
        EXPECT_EQ(Entries(list), Strings{"old"});
    }
    {
        THeld held(dir / "list", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(held.Open());
        TSiteList list = ListOf({"kept"});
        EXPECT_EQ(MessageOf<EFOpenError>([&] { list.LoadFromFile(dir / "list"); }),
                  "Cannot open file \"" + (dir / "list") + "\". " + violation);
        EXPECT_EQ(Entries(list), Strings{"kept"});
    }
    EXPECT_EQ(ReadFile(dir / "list"), "old\r\n");
    {
        // A program that appends lines, sharing everything: the save is
        // refused, and what that program writes stays in the file.
        THeld held(dir / "list", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_TRUE(held.Open());
        ASSERT_TRUE(held.Write("more\r\n"));
        EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(dir / "list"); }),
                  "Cannot create file \"" + (dir / "list") + "\". " + violation);
        ASSERT_TRUE(held.Write("last\r\n"));
    }
    EXPECT_EQ(ReadFile(dir / "list"), "old\r\nmore\r\nlast\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"});
}

// The list that list_helper saves for TAG:COUNT.
std::string HelperList(char tag, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string("http://") + tag + "-site-" + std::to_string(i) + "-of-" + std::to_string(count) +
                ".example/\r\n";
    return text;
}

// Runs list_helper (built beside this program) with the arguments, and
// returns its process.
HANDLE StartHelper(const std::string &arguments)
{
    wchar_t self[MAX_PATH];
    const DWORD size = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring helper(self, size);
    helper = helper.substr(0, helper.find_last_of(L"\\/") + 1) + L"list_helper.exe";
    std::wstring line = L"\"" + helper + L"\" " + Widen(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD ExitCodeOf(HANDLE process)
{
    DWORD code = 1000;
    ::WaitForSingleObject(process, 120000);
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return code;
}

// Two programs saving one list at once: the file holds one list whole, and
// each save either saved or was refused as the file is in use; none is told
// that the file is not there, and nothing else is left.
TEST(ListFileWindows, TwoSavesAtOnce)
{
    TempDir dir;
    constexpr int kCount = 300000;  // about 12 MB: the saves overlap
    const std::string a = HelperList('a', kCount), b = HelperList('b', kCount);
    const std::string busy = std::to_string(ERROR_SHARING_VIOLATION);
    int refused = 0;
    for (int round = 0; round < 50; ++round) {
        WriteFile(dir / "list", "old\r\n");
        const std::string file = " \"" + (dir / "list") + "\" " + busy + " ";
        HANDLE first = StartHelper("save" + file + "a:" + std::to_string(kCount));
        HANDLE second = StartHelper("save" + file + "b:" + std::to_string(kCount));
        ASSERT_TRUE(first && second);
        for (const DWORD code : {ExitCodeOf(first), ExitCodeOf(second)}) {
            // 0 saved, 30 and above saved in place, 10 refused with the busy file's text.
            EXPECT_TRUE(code == 0 || code == 10 || (code > 30 && code < 40)) << "round " << round << ": " << code;
            refused += code == 10;
        }
        const std::string text = ReadFile(dir / "list");
        EXPECT_TRUE(text == a || text == b) << "round " << round << ": " << text.size() << " bytes";
        EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"}) << "round " << round;
    }
    std::printf("%d of 100 saves refused as in use\n", refused);
}

// A failing close of the new file, before the replace: the old file stays
// and nothing is left.
TEST(ListFileWindows, AFailingCloseOfTheNewFileKeepsTheOldOne)
{
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    testutil::TFaultyIO io;
    io.Fail(testutil::TFaultyIO::TOp::Close, 1, false);
    EXPECT_EQ(MessageOf<EWriteError>([&] { ListOf({"new"}).SaveToFile(dir / "list"); }), "Stream write error");
    EXPECT_EQ(ReadFile(dir / "list"), "old\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"});
}

TEST(ListFileWindows, Utf8NamesRoundTrip)
{
    TempDir dir;
    const std::string name = dir / "Liste \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xd0\x96.txt";
    ListOf({"http://caf\xc3\xa9.example/", "b"}).SaveToFile(name);
    EXPECT_EQ(testutil::FolderEntries(dir.Path()),
              Strings{"Liste \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xd0\x96.txt"});
    TSiteList list;
    list.LoadFromFile(name);
    EXPECT_EQ(Entries(list), (Strings{"http://caf\xc3\xa9.example/", "b"}));
    EXPECT_EQ(MessageOf<EFOpenError>([&] { list.LoadFromFile(dir / "\xc3\xa9.txt"); }),
              "Cannot open file \"" + (dir / "\xc3\xa9.txt") + "\". " + SystemText(ERROR_FILE_NOT_FOUND));
}

// A folder under dir whose full name is longer than MAX_PATH.
std::string LongFolder(const TempDir &dir)
{
    std::string folder = dir.Path();
    for (int i = 0; i < 6; ++i) {
        folder += "\\" + std::string(50, static_cast<char>('a' + i));
        if (!::CreateDirectoryW(testutil::LongName(folder).c_str(), nullptr))
            return "";
    }
    return folder;
}

// Names longer than MAX_PATH work in the core; only the dialogs stop there.
TEST(ListFileWindows, LongNamesWork)
{
    TempDir dir;
    const std::string folder = LongFolder(dir);
    ASSERT_GT(folder.size(), static_cast<std::size_t>(MAX_PATH));
    const std::string name = folder + "\\list.txt";
    ListOf({"a", "b"}).SaveToFile(name);
    TSiteList list;
    list.LoadFromFile(name);
    EXPECT_EQ(Entries(list), (Strings{"a", "b"}));
    EXPECT_EQ(MessageOf<EFOpenError>([&] { list.LoadFromFile(folder + "\\missing"); }),
              "Cannot open file \"" + folder + "\\missing\". " + SystemText(ERROR_FILE_NOT_FOUND));
}

TEST(ListFileWindows, LongNamesAreReplacedToo)
{
    if (UnderWine())
        GTEST_SKIP() << "Wine's ReplaceFileW takes no extended-length names";
    TempDir dir;
    const std::string name = LongFolder(dir) + "\\list.txt";
    WriteFile(name, "old\r\n");
    ListOf({"c"}).SaveToFile(name);
    EXPECT_EQ(ReadFile(name), "c\r\n");
}

// Saving through a symbolic link replaces the file it leads to and keeps the
// link. Wine cannot make symbolic links, and Windows only lets some users.
TEST(ListFileWindows, SaveThroughASymlinkReplacesItsTargetAndKeepsTheLink)
{
    TempDir dir;
    WriteFile(dir / "real", "old\r\n");
    const bool made = ::CreateSymbolicLinkW(Widen(dir / "link").c_str(), Widen(dir / "real").c_str(),
                                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = ::GetFileAttributesW(Widen(dir / "link").c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic link could be made here (Wine 8 reports one made but makes none)";
    ListOf({"new"}).SaveToFile(dir / "link");
    EXPECT_EQ(ReadFile(dir / "real"), "new\r\n");
    EXPECT_TRUE(::GetFileAttributesW(Widen(dir / "link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), (Strings{"link", "real"}));
}

// A file with a second name (a hard link) is written in place, so that both
// names keep showing one file.
TEST(ListFileWindows, SaveKeepsAFilesOtherNames)
{
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    ASSERT_TRUE(::CreateHardLinkW(Widen(dir / "other").c_str(), Widen(dir / "list").c_str(), nullptr));
    ListOf({"new"}).SaveToFile(dir / "list");
    EXPECT_EQ(ReadFile(dir / "other"), "new\r\n");
    EXPECT_EQ(ReadFile(dir / "list"), "new\r\n");
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), (Strings{"list", "other"}));
}

TEST(ListFileWindows, SaveToTheNulDeviceWritesInPlace)
{
    EXPECT_NO_THROW(ListOf({"a"}).SaveToFile("NUL"));
}

// ReplaceFileW keeps what the old file had; Wine's drops the hidden
// attribute and the creation time, so this proves Windows only.
TEST(ListFileWindows, ReplaceKeepsAttributesCreationTimeAndSecurity)
{
    if (UnderWine())
        GTEST_SKIP() << "Wine's ReplaceFileW keeps neither attributes nor creation time";
    TempDir dir;
    const std::wstring path = Widen(dir / "list");
    WriteFile(dir / "list", "old\r\n");
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    WIN32_FILE_ATTRIBUTE_DATA before{};
    ASSERT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &before));
    DWORD needed = 0;
    ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<char> oldSecurity(needed);
    ASSERT_TRUE(::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, oldSecurity.data(), needed, &needed));

    ::Sleep(20);
    ListOf({"new"}).SaveToFile(dir / "list");

    WIN32_FILE_ATTRIBUTE_DATA after{};
    ASSERT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &after));
    EXPECT_TRUE(after.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(::CompareFileTime(&before.ftCreationTime, &after.ftCreationTime), 0);
    std::vector<char> newSecurity(oldSecurity.size());
    ASSERT_TRUE(::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, newSecurity.data(),
                                   static_cast<DWORD>(newSecurity.size()), &needed));
    EXPECT_EQ(oldSecurity, newSecurity);
    EXPECT_EQ(ReadFile(dir / "list"), "new\r\n");
}

// ---- A replace that fails part-way ----------------------------------------
//
// ReplaceFileW's documented failures that leave its work half done cannot be
// had from a real system at will (nor from Wine): the layer's calls are
// replaced by ones that leave the files as the documentation says.

// Puts the layer's calls back at the end of a test.
class TFakeCalls {
public:
    TFakeCalls() : Saved_(filesys::win32::Calls()) {}
    ~TFakeCalls() { filesys::win32::Calls() = Saved_; }
    TFakeCalls(const TFakeCalls &) = delete;
    TFakeCalls &operator=(const TFakeCalls &) = delete;

private:
    filesys::win32::TCalls Saved_;
};

// What the fake ReplaceFileW does before it fails with Error.
enum class THalfDone {
    Nothing,      // 1175: the old file could not be removed; both keep their names
    OldRemoved,   // 1176 without a backup name: the old file is gone, the new one keeps its temporary name
    OldToBackup,  // 1177: the old file is under the backup name, the new one keeps its temporary name
};
THalfDone g_HalfDone = THalfDone::Nothing;
DWORD g_Error = 0;
int g_MoveFailures = 0;  // moves of the save's own files into the target's name to fail first

BOOL WINAPI FakeReplaceFile(LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD, LPVOID, LPVOID)
{
    if (g_HalfDone == THalfDone::OldRemoved)
        ::DeleteFileW(replaced);
    if (g_HalfDone == THalfDone::OldToBackup)
        ::MoveFileExW(replaced, backup, 0);
    ::SetLastError(g_Error);
    return FALSE;
}

BOOL WINAPI FakeMoveFile(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (g_MoveFailures > 0 && std::wstring(from).find(L".quorvane-") != std::wstring::npos &&
        std::wstring(to).find(L".quorvane-") == std::wstring::npos) {
        --g_MoveFailures;
        ::SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return ::MoveFileExW(from, to, flags);
}

struct HalfDoneCase {
    const char *name;
    THalfDone halfDone;
    DWORD error;
    int moveFailures;
    bool saved;  // else "Cannot create file" with the error's text, the old text kept
};

void PrintTo(const HalfDoneCase &c, std::ostream *out)
{
    *out << c.name;
}

class HalfDoneReplace : public testing::TestWithParam<HalfDoneCase> {};

TEST_P(HalfDoneReplace, LosesNoText)
{
    const HalfDoneCase &c = GetParam();
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    TFakeCalls fake;
    filesys::win32::Calls().ReplaceFile = &FakeReplaceFile;
    filesys::win32::Calls().MoveFile = &FakeMoveFile;
    g_HalfDone = c.halfDone;
    g_Error = c.error;
    g_MoveFailures = c.moveFailures;
    const std::string message = MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(dir / "list"); });
    if (c.saved) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(ReadFile(dir / "list"), "new\r\n");
    } else {
        EXPECT_EQ(message, "Cannot create file \"" + (dir / "list") + "\". " + SystemText(c.error));
        EXPECT_EQ(ReadFile(dir / "list"), "old\r\n");
    }
    EXPECT_EQ(testutil::FolderEntries(dir.Path()), Strings{"list"});
}

INSTANTIATE_TEST_SUITE_P(Cases, HalfDoneReplace,
                         testing::Values(HalfDoneCase{"OldFileNotRemoved", THalfDone::Nothing,
                                                      ERROR_UNABLE_TO_REMOVE_REPLACED, 0, false},
                                         HalfDoneCase{"NewFileNotMovedWithBothInPlace", THalfDone::Nothing,
                                                      ERROR_UNABLE_TO_MOVE_REPLACEMENT, 0, false},
                                         HalfDoneCase{"NewFileNotMovedAfterTheOldWasRemoved", THalfDone::OldRemoved,
                                                      ERROR_UNABLE_TO_MOVE_REPLACEMENT, 0, true},
                                         HalfDoneCase{"NewFileNotMovedAfterTheOldWasBackedUp", THalfDone::OldToBackup,
                                                      ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 0, true},
                                         HalfDoneCase{"NeitherReplaceNorFinishWorks", THalfDone::OldToBackup,
                                                      ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1, false}),
                         [](const testing::TestParamInfo<HalfDoneCase> &info) { return info.param.name; });

// Where both the replace and its finish fail after the old file was
// removed, the new text is the only one left: it stays, under its temporary
// name, rather than go too.
TEST(ListFileWindows, TheLastCopyOfATextIsNeverDeleted)
{
    TempDir dir;
    WriteFile(dir / "list", "old\r\n");
    TFakeCalls fake;
    filesys::win32::Calls().ReplaceFile = &FakeReplaceFile;
    filesys::win32::Calls().MoveFile = &FakeMoveFile;
    g_HalfDone = THalfDone::OldRemoved;
    g_Error = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
    g_MoveFailures = 100;
    EXPECT_EQ(MessageOf<EFCreateError>([&] { ListOf({"new"}).SaveToFile(dir / "list"); }),
              "Cannot create file \"" + (dir / "list") + "\". " + SystemText(ERROR_UNABLE_TO_MOVE_REPLACEMENT));
    const Strings left = testutil::FolderEntries(dir.Path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".quorvane-", 0), 0u);
    EXPECT_EQ(ReadFile(dir / left[0]), "new\r\n");
}

}  // namespace
