#include "ui/MemoText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Where each line of text begins. Text with no character from U+2000 up
// (nearly all) has only line feeds to find, which memchr finds in its bytes
// many times faster than a loop over the characters: each byte 0x0A found is
// checked to be (a half of) a line feed. Whether there is such a character is
// told by the top three bits of each character, OR-ed eight bytes at a time.
std::vector<qsizetype> LineStarts(const QString &text)
{
    std::vector<qsizetype> starts{0};
    const auto *data = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    const auto *bytes = reinterpret_cast<const char *>(data);
    std::uint64_t high = 0;
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, sizeof word);
        high |= word;
    }
    for (; i < size; ++i)
        high |= data[i];
    if (high & 0xE000E000E000E000U) {
        for (qsizetype j = 0; j < size; ++j) {
            if (TMemoText::EndsLine(QChar(data[j])))
                starts.push_back(j + 1);
        }
        return starts;
    }
    const char *end = bytes + size * 2;
    for (const char *at = bytes; (at = static_cast<const char *>(std::memchr(at, '\n', end - at))); ++at) {
        if (QChar(data[(at - bytes) / 2]) == u'\n')
            starts.push_back((at - bytes) / 2 + 1);
    }
    return starts;
}

}  // namespace

bool TMemoText::EndsLine(QChar c)
{
    return c == u'\n' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

QString TMemoText::Incoming(QString text)
{
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

qsizetype TMemoText::Breaks(const QString &text)
{
    return std::count_if(text.cbegin(), text.cend(), EndsLine);
}

void TMemoText::Set(QString text)
{
    std::vector<qsizetype> starts = LineStarts(text);
    Text_ = std::move(text);
    Starts_ = std::move(starts);
    ++Revision_;
}

void TMemoText::Replace(qsizetype at, qsizetype removed, const QString &inserted)
{
    at = std::clamp<qsizetype>(at, 0, Size());
    removed = std::clamp<qsizetype>(removed, 0, Size() - at);
    const qsizetype first = LineOf(at);
    const qsizetype last = LineOf(at + removed);
    std::vector<qsizetype> added;
    for (qsizetype i = 0; i < inserted.size(); ++i) {
        if (EndsLine(inserted.at(i)))
            added.push_back(at + i + 1);
    }
    // Room first, so that nothing below can fail half-way.
    Starts_.reserve(Starts_.size() + added.size());
    if (at == 0 && removed == Size())
        Text_ = inserted;
    else
        Text_.replace(at, removed, inserted);
    const auto from = Starts_.begin() + first + 1;
    Starts_.erase(from, Starts_.begin() + last + 1);
    Starts_.insert(Starts_.begin() + first + 1, added.begin(), added.end());
    const qsizetype delta = inserted.size() - removed;
    for (auto it = Starts_.begin() + first + 1 + static_cast<qsizetype>(added.size()); it != Starts_.end(); ++it)
        *it += delta;
    ++Revision_;
}

QString TMemoText::Slice(qsizetype start, qsizetype end) const
{
    start = std::clamp<qsizetype>(start, 0, Size());
    end = std::clamp<qsizetype>(end, start, Size());
    // The whole text is shared, not copied: a large one would cost as much
    // again in fresh memory.
    return end - start == Size() ? Text_ : Text_.sliced(start, end - start);
}

qsizetype TMemoText::CharBefore(qsizetype offset) const
{
    if (offset >= 2 && offset <= Size() && Text_.at(offset - 1).isLowSurrogate() &&
        Text_.at(offset - 2).isHighSurrogate())
        return 2;
    return 1;
}

qsizetype TMemoText::LineEnd(qsizetype line) const
{
    return line + 1 < LineCount() ? LineStart(line + 1) - 1 : Size();
}

qsizetype TMemoText::LineOf(qsizetype offset) const
{
    const auto it = std::upper_bound(Starts_.begin(), Starts_.end(), offset);
    return std::max<qsizetype>(static_cast<qsizetype>(it - Starts_.begin()) - 1, 0);
}

QString TMemoText::LineText(qsizetype line) const
{
    return Text_.sliced(LineStart(line), LineEnd(line) - LineStart(line));
}

bool TMemoText::IsRightToLeft(qsizetype line) const
{
    return RunsRightToLeft(QStringView(Text_).sliced(LineStart(line), LineEnd(line) - LineStart(line)));
}

bool TMemoText::RunsRightToLeft(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirL:
            return false;
        case QChar::DirR:
        case QChar::DirAL:
            return true;
        default:
            break;
        }
    }
    return false;
}

QString TMemoText::Check() const
{
    if (Starts_ != LineStarts(Text_))
        return QStringLiteral("the line table does not match the text");
    return {};
}
