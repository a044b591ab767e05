// The core's figures, without windows: loading, saving and generating a
// million sites.

#include "Figures.h"
#include "core/CodeGenerator.h"
#include "core/SiteList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// The floor of loading: reading the file into memory with one read and
// counting its lines with memchr.
double LoadFloorOnce(const std::string &file)
{
    const auto start = Clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    char *data = static_cast<char *>(std::malloc(static_cast<std::size_t>(st.st_size)));
    const ssize_t n = ::read(fd, data, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    std::size_t lines = 0;
    for (const char *p = data, *end = data + n; (p = static_cast<const char *>(std::memchr(p, '\n', end - p))); ++p)
        ++lines;
    std::free(data);
    if (lines == 0)
        std::abort();
    return Seconds(start, Clock::now());
}

double LoadOnce(const std::string &file)
{
    const auto start = Clock::now();
    TSiteList list;
    list.LoadFromFile(file);
    return Seconds(start, Clock::now());
}

// The floor writes the same bytes from memory to a new file that replaces
// the target: in 1 MiB writes, each handed to the disk at once as the
// product's are (the disk then works while the next is copied), an fsync
// and a rename. Product and floor take turns, so that both meet the same
// state of the disk and the page cache.
void SaveFigure(const std::string &file, const std::string &folder)
{
    TSiteList list;
    list.LoadFromFile(file);
    const std::string bytes = ReadAll(file);
    const std::string target = folder + "/saved.txt";
    const std::string temp = folder + "/saved.tmp";
    std::vector<double> measured, floor;
    for (int i = 0; i < 21; ++i) {
        auto start = Clock::now();
        list.SaveToFile(target);
        measured.push_back(Seconds(start, Clock::now()));

        start = Clock::now();
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t size = std::min<std::size_t>(bytes.size() - done, 1 << 20);
            if (::write(fd, bytes.data() + done, size) != static_cast<ssize_t>(size))
                std::abort();
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            done += size;
        }
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), target.c_str());
        floor.push_back(Seconds(start, Clock::now()));
    }
    Report("save", Typical(measured), Typical(floor), kGoals.save);
}

// The floor of generating: copying the output's bytes once into fresh memory.
void GenerateFigure(const std::string &file)
{
    TSiteList list;
    list.LoadFromFile(file);
    std::size_t outputBytes = 0;
    {
        const TGeneratedCode code = GenerateCode(list);
        outputBytes = code.ScriptLines.Text().size();
    }
    const double measured = Measure(5, [&] {
        TGeneratedCode code = GenerateCode(list);
        return 0.0;
    });
    const std::string source(outputBytes, 'x');
    const double floor = Measure(5, [&] {
        char *buffer = static_cast<char *>(std::malloc(outputBytes));
        std::memcpy(buffer, source.data(), outputBytes);
        volatile char sink = buffer[outputBytes / 2];
        (void)sink;
        std::free(buffer);
        return 0.0;
    });
    Report("generate", measured, floor, kGoals.generate);
}

}  // namespace bench
