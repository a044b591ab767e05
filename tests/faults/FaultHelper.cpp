// One save or load of the list file, for the fault sweep (sweep.py), which
// runs this program under strace and fails system calls in turn.
//
//   fault_helper save|load FILE ERRNO[,ERRNO...]
//
// The calls of the operation are fenced by two getppid calls, which nothing
// else makes, so the sweep can count them. The program reports only through
// its exit status, since any output call may be one that is failed:
//    0  success (a load gave exactly the file's lines)
//   10  "Cannot create file" with the text of an ERRNO  11  "Cannot open file" with it
//   12  "Stream write error"                           13  out of memory
//   20  "Cannot create file" with another text         21  "Cannot open file" with another text
//   22  any other error    23  a load gave other lines  24  a failed load changed the list

#include "core/Errors.h"
#include "core/SiteList.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void Fence()
{
    ::syscall(SYS_getppid);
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
        if (error != 0 && message == prefix + std::strerror(error))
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
    if (argc != 4)
        return 2;
    const std::string op = argv[1];
    const std::string file = argv[2];
    const std::string errors = argv[3];
    const std::string created = "Cannot create file \"" + file + "\". ";
    const std::string opened = "Cannot open file \"" + file + "\". ";

    TSiteList list;
    TSiteList expected;
    if (op == "save") {
        for (int i = 0; i < 40000; ++i)
            list.Add("http://new-site-" + std::to_string(i) + ".example/");
    } else {
        list.Add("kept");
        expected = LinesOf(file);
    }

    int status = 22;
    Fence();
    try {
        if (op == "save") {
            list.SaveToFile(file);
            status = 0;
        } else {
            list.LoadFromFile(file);
            status = Same(list, expected) ? 0 : 23;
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
    if (op == "load" && status != 0 && (list.Count() != 1 || list.Get(0) != "kept"))
        status = 24;
    Fence();
    ::_exit(status);
}
