#pragma once

// Helpers shared by the tests: a scratch folder, whole-file reads and writes,
// and (on POSIX systems) running a piece of a test in a child process, with
// lower privileges or limits, so that the parent stays untouched. Names are
// UTF-8 on every platform.

#include <string>
#include <vector>

#ifdef _WIN32
#include "TestUtilWin32.h"
#else
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// A fresh folder under /tmp, removed with everything in it at the end.
// It is open to everyone so that a child running as another user can use it.
class TempDir {
public:
    TempDir()
    {
        std::string name = "/tmp/quorvane-test-XXXXXX";
        if (!::mkdtemp(name.data()))
            std::abort();
        ::chmod(name.c_str(), 0777);
        Path_ = name;
    }
    ~TempDir()
    {
        const std::string command = "chmod -R u+rwX '" + Path_ + "' 2>/dev/null; rm -rf '" + Path_ + "'";
        const int rc = std::system(command.c_str());
        (void)rc;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return Path_; }
    std::string operator/(const std::string &name) const { return Path_ + "/" + name; }

private:
    std::string Path_;
};

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives the file at existing a second name.
inline bool HardLink(const std::string &existing, const std::string &name)
{
    return ::link(existing.c_str(), name.c_str()) == 0;
}

inline std::vector<std::string> FolderEntries(const std::string &path)
{
    std::vector<std::string> names;
    const std::string command = "ls -A '" + path + "'";
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string name(line);
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            names.push_back(name);
        }
        ::pclose(p);
    }
    return names;
}

// Runs body in a child process and returns its exit status (or 128 + signal).
// The body reports through its exit code; its own output goes to stderr.
inline int RunInChild(const std::function<int()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Drops to an unprivileged user when running as root, so that permission
// checks apply. Returns false if that was not possible.
inline bool DropPrivileges()
{
    if (::geteuid() != 0)
        return true;
    const struct passwd *nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

}  // namespace testutil
#endif
