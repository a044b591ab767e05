// The site list. Its list file members, SaveToFile and LoadFromFile, are
// in ListFile.cpp (ListFile.h), beside the rest of the list file; the
// lines a load reads become entries here (AdoptLines).

#include "core/SiteList.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

char *Reallocate(char *data, std::size_t bytes)
{
    void *p = std::realloc(data, bytes ? bytes : 1);
    if (!p)
        throw std::bad_alloc();
    return static_cast<char *>(p);
}

// Copies bytes from p to out (out <= p) up to the first CR, LF or NUL, or
// end, and returns where that byte is; out is moved past what was copied.
// One pass over the bytes, sixteen at a time where the processor allows,
// each load stored before the next is read, so that a line moves down over
// the line ends before it as it is scanned.
const char *MoveLine(const char *p, const char *end, char *&out)
{
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                                          _mm_cmpeq_epi8(bytes, nul));
        const int hits = _mm_movemask_epi8(ends);
        if (!hits) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
            p += 16;
            out += 16;
            continue;
        }
        const int length = __builtin_ctz(static_cast<unsigned>(hits));
        if (out != p) {
            // The line's last bytes only: those after it are the next line's.
            if (length >= 8) {
                std::uint64_t head, tail;
                std::memcpy(&head, p, 8);
                std::memcpy(&tail, p + length - 8, 8);
                std::memcpy(out, &head, 8);
                std::memcpy(out + length - 8, &tail, 8);
            } else {
                for (int i = 0; i < length; ++i)
                    out[i] = p[i];
            }
        }
        out += length;
        return p + length;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n' && *p != '\0')
        *out++ = *p++;
    return p;
}

// About how many lines size bytes of data hold, from the first of them.
std::size_t EstimateLines(const char *data, std::size_t size)
{
    const std::size_t sample = size < 65536 ? size : 65536;
    std::size_t ends = 0;
    // A CR LF pair is one line end.
    for (std::size_t i = 0; i < sample; ++i)
        ends += data[i] == '\n' || (data[i] == '\r' && (i + 1 == sample || data[i + 1] != '\n'));
    if (sample == 0)
        return 1;
    return static_cast<std::size_t>(static_cast<double>(ends + 1) * static_cast<double>(size) /
                                    static_cast<double>(sample) * 1.1) +
           16;
}

}  // namespace

TSiteList::TSiteList() = default;

TSiteList::~TSiteList()
{
    std::free(Data_);
}

TSiteList::TSiteList(const TSiteList &other)
    : Starts_(other.Starts_), Selected_(other.Selected_), Encoding_(other.Encoding_)
{
    Reserve(other.Size_);
    if (other.Size_)
        std::memcpy(Data_, other.Data_, other.Size_);
    Size_ = other.Size_;
}

TSiteList &TSiteList::operator=(const TSiteList &other)
{
    if (this != &other) {
        TSiteList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TSiteList::TSiteList(TSiteList &&other) noexcept
    : Data_(std::exchange(other.Data_, nullptr)), Size_(std::exchange(other.Size_, 0)),
      Capacity_(std::exchange(other.Capacity_, 0)), Starts_(std::exchange(other.Starts_, {0})),
      Selected_(std::exchange(other.Selected_, -1)), Encoding_(std::exchange(other.Encoding_, TEncoding::Bytes))
{
}

TSiteList &TSiteList::operator=(TSiteList &&other) noexcept
{
    if (this != &other) {
        std::swap(Data_, other.Data_);
        std::swap(Size_, other.Size_);
        std::swap(Capacity_, other.Capacity_);
        std::swap(Starts_, other.Starts_);
        std::swap(Selected_, other.Selected_);
        std::swap(Encoding_, other.Encoding_);
    }
    return *this;
}

void TSiteList::Reserve(std::size_t bytes)
{
    if (bytes <= Capacity_)
        return;
    std::size_t capacity = Capacity_ < 64 ? 64 : Capacity_;
    while (capacity < bytes)
        capacity += capacity / 2;
    Data_ = Reallocate(Data_, capacity);
    Capacity_ = capacity;
}

void TSiteList::CheckEntry(std::string_view text)
{
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw std::invalid_argument("A site entry cannot hold a line break or a NUL byte");
}

void TSiteList::Add(std::string_view text)
{
    CheckEntry(text);
    if (Starts_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("The site list is full");
    Reserve(Size_ + text.size());
    Starts_.push_back(Size_ + text.size());
    if (!text.empty())
        std::memcpy(Data_ + Size_, text.data(), text.size());
    Size_ += text.size();
}

void TSiteList::DeleteSelected()
{
    if (Selected_ < 0)
        return;
    const std::size_t i = static_cast<std::size_t>(Selected_);
    const std::size_t begin = Starts_[i];
    const std::size_t length = Starts_[i + 1] - begin;
    std::memmove(Data_ + begin, Data_ + begin + length, Size_ - begin - length);
    Size_ -= length;
    Starts_.erase(Starts_.begin() + static_cast<std::ptrdiff_t>(i));
    for (std::size_t k = i; k < Starts_.size(); ++k)
        Starts_[k] -= length;
    Selected_ = -1;
}

void TSiteList::Clear()
{
    TSiteList empty;
    *this = std::move(empty);
}

int TSiteList::Count() const
{
    return static_cast<int>(Starts_.size() - 1);
}

std::string_view TSiteList::Get(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    const std::size_t i = static_cast<std::size_t>(index);
    return {Data_ + Starts_[i], Starts_[i + 1] - Starts_[i]};
}

int TSiteList::SelectedIndex() const
{
    return Selected_;
}

void TSiteList::SetSelectedIndex(int index)
{
    if (index < -1 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    Selected_ = index;
}

void TSiteList::AdoptLines(char *data, std::size_t start, std::size_t size)
{
    // Whatever happens, the buffer is ours to free until it becomes the list's.
    std::unique_ptr<char, decltype(&std::free)> owner(data, &std::free);

    std::vector<std::size_t> starts;
    // One entry per line: an estimate from the first lines keeps regrowth rare.
    starts.reserve(EstimateLines(data + start, size - start) + 1);
    starts.push_back(0);

    // The data ends at its first NUL, where there is one still.
    const char *const end = data + size;
    const char *p = data + start;
    char *out = data;
    while (p < end && *p != '\0') {
        const char *lineEnd = MoveLine(p, end, out);
        starts.push_back(static_cast<std::size_t>(out - data));
        if (lineEnd == end || *lineEnd == '\0')
            break;
        p = lineEnd + 1;
        if (*lineEnd == '\r' && p < end && *p == '\n')
            ++p;
    }
    if (starts.size() - 1 > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("The list file holds too many lines");
    // Capacity that was never touched takes no memory; far too much would.
    if (starts.capacity() > 2 * starts.size())
        starts.shrink_to_fit();

    const std::size_t used = static_cast<std::size_t>(out - data);
    // Give back the bytes that held line ends.
    if (used + used / 8 < size) {
        if (void *smaller = std::realloc(data, used ? used : 1)) {
            (void)owner.release();  // now owned through smaller
            owner.reset(static_cast<char *>(smaller));
            size = used;
        }
    }

    std::free(Data_);
    Data_ = owner.release();
    Size_ = used;
    Capacity_ = size ? size : 1;
    Starts_ = std::move(starts);
    Selected_ = -1;
}
