// One save or load of the list file, run by the tests that need a program of
// its own: the fault sweep (under strace, failing system calls in turn), the
// file systems, other users and two programs tests (tests/support/support.py
// speaks its protocol), and on Windows the test of two saves at once.
//
//   list_helper save FILE ERRNO[,ERRNO...] [TAG:COUNT]
//   list_helper load FILE ERRNO[,ERRNO...] [whole]
//   list_helper reasons
//
// save writes the list of COUNT entries "http://TAG-site-I-of-COUNT.example/"
// (without TAG:COUNT, "http://new-site-I.example/" for I below 40000); load
// checks that it got exactly the file's lines, or with "whole" that it got
// one list that save writes, whole. ERRNO are the error codes whose system
// text a failure may end with.
//
// On POSIX systems the calls of the operation are fenced by two getppid
// calls, which nothing else makes, so the sweep can count them (Fence.h).
// reasons prints the names of the reasons a save writes in place
// (filesys::TInPlaceReason, one a line, from None = 0), which the tests read.
//
// save and load report only through the exit status, since any output call
// may be one that is failed:
//    0  success: a save put a new file in the file's place, a load gave
//       exactly the file's lines (with "whole": one list whole)
//   30+R  a save's success, the file written in place for the reason R
//         (filesys::TInPlaceReason, counted from None = 0)
//   10  "Cannot create file" with the text of an ERRNO  11  "Cannot open file" with it
//   12  "Stream write error"                           13  out of memory
//   20  "Cannot create file" with another text         21  "Cannot open file" with another text
//   22  any other error    23  a load gave other lines  24  a failed load changed the list

#include "Fence.h"
#include "core/Errors.h"
#include "core/FileSystem.h"
#include "core/ListFile.h"
#include "core/SiteList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

namespace {

std::string Site(const std::string &tag, int i, int count)
{
    return "http://" + tag + "-site-" + std::to_string(i) + "-of-" + std::to_string(count) + ".example/";
}

// The list that save writes for TAG:COUNT, or the fixed list.
TSiteList ListToSave(const std::string &tagAndCount)
{
    TSiteList list;
    if (tagAndCount.empty()) {
        for (int i = 0; i < 40000; ++i)
            list.Add("http://new-site-" + std::to_string(i) + ".example/");
        return list;
    }
    const std::size_t colon = tagAndCount.find(':');
    const std::string tag = tagAndCount.substr(0, colon);
    const int count = colon == std::string::npos ? 1000 : std::atoi(tagAndCount.c_str() + colon + 1);
    for (int i = 0; i < count; ++i)
        list.Add(Site(tag, i, count));
    return list;
}

// Whether list is one list that save writes, whole: one tag, every index.
bool Whole(const TSiteList &list)
{
    if (list.Count() == 0)
        return false;
    const std::string_view first = list.Get(0);
    const std::size_t from = std::strlen("http://");
    const std::size_t end = first.find("-site-0-of-");
    if (first.substr(0, from) != "http://" || end == std::string_view::npos)
        return false;
    const std::string tag(first.substr(from, end - from));
    const int count = list.Count();
    for (int i = 0; i < count; ++i)
        if (list.Get(i) != Site(tag, i, count))
            return false;
    return true;
}

// The lines of a file written with CR LF line ends.
TSiteList LinesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TSiteList list;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        list.Add(std::string_view(text).substr(start, end - start));
        start = end + 2;
    }
    return list;
}

// Whether message is prefix followed by the system text of one of errors.
bool Matches(const std::string &message, const std::string &prefix, const std::string &errors)
{
    for (std::size_t start = 0; start <= errors.size();) {
        std::size_t end = errors.find(',', start);
        if (end == std::string::npos)
            end = errors.size();
        const int error = std::atoi(errors.substr(start, end - start).c_str());
        if (error != 0 && message == prefix + filesys::SystemReason(static_cast<filesys::TError>(error)))
            return true;
        start = end + 1;
    }
    return false;
}

bool Same(const TSiteList &a, const TSiteList &b)
{
    if (a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i)
        if (a.Get(i) != b.Get(i))
            return false;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "reasons") == 0) {
        for (int reason = 0; reason < filesys::kInPlaceReasons; ++reason)
            std::printf("%s\n", filesys::ReasonText(static_cast<filesys::TInPlaceReason>(reason)));
        return 0;
    }
    if (argc != 4 && argc != 5)
        return 2;
    const std::string op = argv[1];
    const std::string file = argv[2];
    const std::string errors = argv[3];
    const std::string extra = argc == 5 ? argv[4] : "";
    const std::string created = "Cannot create file \"" + file + "\". ";
    const std::string opened = "Cannot open file \"" + file + "\". ";
    if (op != "save" && op != "load")
        return 2;

    TSiteList list;
    TSiteList expected;
    const bool whole = op == "load" && extra == "whole";
    if (op == "save") {
        list = ListToSave(extra);
    } else {
        list.Add("kept");
        if (!whole)
            expected = LinesOf(file);
    }

    int status = 22;
    Fence();
    try {
        if (op == "save") {
            const TSaveOutcome outcome = SaveListFile(list, file);
            status = outcome.InPlace ? 30 + static_cast<int>(outcome.Reason) : 0;
        } else {
            list.LoadFromFile(file);
            status = (whole ? Whole(list) : Same(list, expected)) ? 0 : 23;
        }
    } catch (const EFCreateError &e) {
        status = Matches(e.what(), created, errors) ? 10 : 20;
    } catch (const EFOpenError &e) {
        status = Matches(e.what(), opened, errors) ? 11 : 21;
    } catch (const EWriteError &e) {
        status = std::strcmp(e.what(), "Stream write error") == 0 ? 12 : 22;
    } catch (const std::bad_alloc &) {
        status = 13;
    } catch (...) {
        status = 22;
    }
    if (op == "load" && status != 0 && status != 23 && (list.Count() != 1 || list.Get(0) != "kept"))
        status = 24;
    Fence();
    std::_Exit(status);
}
