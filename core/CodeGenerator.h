#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>

class TSiteList;

// One block of page code: its lines written one after the other into one
// buffer, each followed by a line feed, which is the text the windows show.
// The lines themselves are views into that buffer, without their line feed.
class TCodeLines {
public:
    // The lines, one after the other.
    class TIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view *;
        using reference = std::string_view;

        TIterator() = default;
        TIterator(const char *at, const char *end) : At_(at), End_(end) {}
        std::string_view operator*() const;
        TIterator &operator++();
        TIterator operator++(int)
        {
            TIterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const TIterator &other) const { return At_ == other.At_; }

    private:
        const char *At_ = nullptr;
        const char *End_ = nullptr;
    };

    // Every line, each followed by '\n'.
    std::string_view Text() const { return {Text_.get(), Size_}; }
    std::size_t size() const { return Count_; }
    TIterator begin() const { return {Text_.get(), Text_.get() + Size_}; }
    TIterator end() const { return {Text_.get() + Size_, Text_.get() + Size_}; }

private:
    friend class TCodeWriter;
    std::unique_ptr<char[]> Text_;
    std::size_t Size_ = 0;
    std::size_t Count_ = 0;
};

// The page code made from a site list: a script for the page's head, and the
// markup of a button and a link that call it.
struct TGeneratedCode {
    TCodeLines ScriptLines;
    TCodeLines LinkLines;
};

// Makes the code for every entry of list, in list order.
TGeneratedCode GenerateCode(const TSiteList &list);
