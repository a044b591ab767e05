#pragma once

// The text of a text area and its line table, apart from any widget.

#include <QString>

#include <vector>

// The text, kept as given in one string, and where each line begins.
//
// A line ends at a line feed, and also at U+2029, U+FDD0 and U+FDD1 (which
// Qt's own text areas show as line breaks); U+2028 breaks only the row.
// Offsets run from 0 to Size(); the line of an offset is the last line
// starting at or before it.
//
// Invariants (Check() names the one that fails):
// - Starts_ begins with 0 and holds, in order, one past each character of
//   the text that ends a line, and nothing else.
// - Revision() changes with every change of the text, so that anything made
//   from one state of it (a laid-out line) can tell that it is stale.
class TMemoText {
public:
    // Whether a character ends a line.
    static bool EndsLine(QChar c);
    // Text as it comes in from outside (typing, a paste, a drop, an input
    // method, assistive technology): a CR LF pair or a lone CR becomes a
    // line feed.
    static QString Incoming(QString text);
    // The number of characters in text that end a line.
    static qsizetype Breaks(const QString &text);

    // Replaces the whole text.
    void Set(QString text);
    // Replaces removed characters at at with inserted (both clamped to the
    // text), moving the line starts after them along.
    void Replace(qsizetype at, qsizetype removed, const QString &inserted);

    const QString &Text() const { return Text_; }
    qsizetype Size() const { return Text_.size(); }
    // Text from start to end (shared, not copied, when it is the whole).
    QString Slice(qsizetype start, qsizetype end) const;
    // The length of the character before offset: two for a surrogate pair.
    qsizetype CharBefore(qsizetype offset) const;

    qsizetype LineCount() const { return static_cast<qsizetype>(Starts_.size()); }
    // Where a line starts: the one way the line table is read.
    qsizetype LineStart(qsizetype line) const { return Starts_[static_cast<std::size_t>(line)]; }
    // Where a line ends, before its break.
    qsizetype LineEnd(qsizetype line) const;
    qsizetype LineOf(qsizetype offset) const;
    QString LineText(qsizetype line) const;
    // Whether a line runs right to left: its first character of a strong
    // direction decides (left to right when it has none), as Qt's text areas
    // decide which way the arrow keys move in a line.
    bool IsRightToLeft(qsizetype line) const;
    // The same for any text: its first character of a strong direction.
    static bool RunsRightToLeft(QStringView text);

    quint64 Revision() const { return Revision_; }

    // What is wrong with the text and its table, or an empty string.
    QString Check() const;

private:
    QString Text_;
    std::vector<qsizetype> Starts_{0};
    quint64 Revision_ = 0;
};
