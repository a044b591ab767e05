#include "ui/TextUnits.h"

#include "ui/Memo.h"

#include <QFont>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

using TType = QAccessible::TextBoundaryType;

// The spaces and the word separators by which Qt's text areas tell words
// apart (and Ctrl+arrows skip them).
bool IsSpace(QChar c)
{
    return c.isSpace();
}

bool IsSeparator(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u',':
    case u'?':
    case u'!':
    case u'@':
    case u'#':
    case u'$':
    case u':':
    case u';':
    case u'-':
    case u'<':
    case u'>':
    case u'[':
    case u']':
    case u'(':
    case u')':
    case u'{':
    case u'}':
    case u'=':
    case u'/':
    case u'+':
    case u'%':
    case u'&':
    case u'^':
    case u'*':
    case u'\'':
    case u'"':
    case u'`':
    case u'~':
    case u'|':
    case u'\\':
        return true;
    default:
        return false;
    }
}

bool IsWordCharacter(QChar c)
{
    return !IsSpace(c) && !IsSeparator(c);
}

// A line of the text: where it starts, where it ends (before its break), and
// its characters.
struct TLine {
    qsizetype Start = 0;
    qsizetype End = 0;
    QStringView Text;
};

TLine LineAround(const TMemo &memo, qsizetype offset)
{
    const qsizetype line = memo.LineOf(offset);
    const qsizetype start = memo.LineStart(line);
    const qsizetype end = memo.LineEnd(line);
    return {start, end, QStringView(memo.toPlainText()).sliced(start, end - start)};
}

// Where the word before column starts, in a line's text: the spaces before
// it skipped, then a run of separators or of word characters.
qsizetype WordStartBefore(QStringView text, qsizetype column)
{
    while (column > 0 && IsSpace(text[column - 1]))
        --column;
    const bool separators = column > 0 && IsSeparator(text[column - 1]);
    while (column > 0 && (separators ? IsSeparator(text[column - 1]) : IsWordCharacter(text[column - 1])))
        --column;
    return column;
}

// The word at column of a line's text, as columns.
TTextSpan WordAt(QStringView text, qsizetype column)
{
    const qsizetype size = text.size();
    qsizetype start = column;
    if (column == size) {
        // At the line's end: the word that ends there, if one does.
        if (column == 0 || !IsWordCharacter(text[column - 1]))
            return {column, column};
        start = WordStartBefore(text, column);
    } else if (column > 0) {
        start = WordStartBefore(text, column + 1);
    }
    qsizetype end = start;
    const bool separators = end < size && IsSeparator(text[end]);
    while (end < size && (separators ? IsSeparator(text[end]) : IsWordCharacter(text[end])))
        ++end;
    return {start, end};
}

// The sentence at column of a line's text, as columns.
TTextSpan SentenceAt(QStringView text, qsizetype column)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
    finder.setPosition(column);
    qsizetype start = column;
    if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
        start = finder.toPreviousBoundary();
    // Each step is taken once: a finder that found no boundary stays at -1.
    const qsizetype end = finder.toNextBoundary();
    return {std::max<qsizetype>(start, 0), end < 0 ? text.size() : end};
}

// Where the character at column of a line's text ends: its grapheme
// cluster's end.
qsizetype CharacterEnd(QStringView text, qsizetype column)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(column);
    const qsizetype end = finder.toNextBoundary();
    return end < 0 ? text.size() : end;
}

TTextSpan Shifted(TTextSpan span, qsizetype by)
{
    return {span.Start + by, span.End + by};
}

// The row on screen at offset: from its start to where End puts the caret
// on it, before the space a wrapped row broke at.
TTextSpan RowSpan(const TMemo &memo, qsizetype offset)
{
    const TMemo::TRow row = memo.RowAt(offset);
    qsizetype end = row.End;
    if (!row.Last && end > row.Start && memo.toPlainText().at(end - 1).isSpace())
        --end;
    return {row.Start, end};
}

}  // namespace

TTextSpan UnitAt(const TMemo &memo, qsizetype offset, TType type)
{
    const qsizetype size = memo.toPlainText().size();
    if (offset < 0 || offset > size)
        return {};
    const TLine line = LineAround(memo, offset);
    const qsizetype column = offset - line.Start;
    switch (type) {
    case QAccessible::CharBoundary:
        if (offset < line.End)
            return {offset, line.Start + CharacterEnd(line.Text, column)};
        // The line's break, or nothing at the text's end.
        return {offset, std::min(offset + 1, size)};
    case QAccessible::WordBoundary:
        return Shifted(WordAt(line.Text, column), line.Start);
    case QAccessible::SentenceBoundary:
        return Shifted(SentenceAt(line.Text, column), line.Start);
    case QAccessible::LineBoundary:
        return RowSpan(memo, offset);
    case QAccessible::ParagraphBoundary:
        return {line.Start, line.End};
    case QAccessible::NoBoundary:
        return {0, size};
    }
    return {};
}

TTextSpan UnitBefore(const TMemo &memo, qsizetype offset, TType type)
{
    if (type == QAccessible::NoBoundary)
        return {};
    const TTextSpan at = UnitAt(memo, offset, type);
    if (at.IsNone() || at.Start == 0)
        return {};
    return UnitAt(memo, at.Start - 1, type);
}

TTextSpan UnitAfter(const TMemo &memo, qsizetype offset, TType type)
{
    if (type == QAccessible::NoBoundary)
        return {};
    const TTextSpan at = UnitAt(memo, offset, type);
    if (at.IsNone())
        return {};
    qsizetype next = at.End;
    if (type == QAccessible::WordBoundary) {
        // A word's trailing spaces belong to it.
        const TLine line = LineAround(memo, at.Start);
        while (next < line.End && IsSpace(line.Text[next - line.Start]))
            ++next;
    } else if (type == QAccessible::LineBoundary) {
        // The next row starts after the space the row broke at.
        const TMemo::TRow row = memo.RowAt(at.Start);
        if (!row.Last)
            next = row.End;
    }
    const TTextSpan after = UnitAt(memo, next, type);
    if (after != at)
        return after;
    // The unit reaches its line's end: the next is the next line's first.
    const qsizetype line = memo.LineOf(next);
    if (line + 1 >= memo.LineCount())
        return {};
    return UnitAt(memo, memo.LineStart(line + 1), type);
}

QString TextAttributes(const TMemo &memo, qsizetype offset, TTextSpan &run)
{
    run = {};
    const qsizetype size = memo.toPlainText().size();
    if (size == 0 || offset < 0 || offset > size)
        return {};
    offset = std::min(offset, size - 1);
    const TLine line = LineAround(memo, offset);
    run = offset < line.End ? TTextSpan{line.Start, line.End} : TTextSpan{line.End, line.End + 1};

    const QFont &font = memo.font();
    QString family = font.family();
    for (const QChar special : {u'\\', u':', u',', u'=', u';', u'"'})
        family.replace(special, QString(u'\\') + special);
    // A font sized in pixels (as the window's is) has its size in points at
    // the screen's resolution.
    const qreal points =
        font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / std::max(1, memo.logicalDpiY());
    QStringList attributes{
        QStringLiteral("font-family:\"%1\"").arg(family), QStringLiteral("font-size:%1pt").arg(qRound(points)),
        font.weight() > QFont::Normal ? QStringLiteral("font-weight:bold") : QStringLiteral("font-weight:normal")};
    switch (font.style()) {
    case QFont::StyleItalic:
        attributes << QStringLiteral("font-style:italic");
        break;
    case QFont::StyleOblique:
        attributes << QStringLiteral("font-style:oblique");
        break;
    case QFont::StyleNormal:
        attributes << QStringLiteral("font-style:normal");
        break;
    }
    if (font.underline())
        attributes << QStringLiteral("text-underline-style:solid") << QStringLiteral("text-underline-type:single");
    if (TMemoText::RunsRightToLeft(line.Text))
        attributes << QStringLiteral("writing-mode:rl");
    attributes << QStringLiteral("text-position:baseline") << QStringLiteral("text-align:left");
    return attributes.join(u';') + u';';
}
