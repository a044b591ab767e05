#pragma once

// The units of a text area's text that a screen reader reads by: a
// character, a word, a sentence, a row on screen, a line, the whole text;
// and the attributes of the text. Each is found as Qt's own text areas find
// it, within its line, so that an answer costs its line (a row: its line's
// layout), however long the text.

#include <QAccessible>
#include <QString>

class TMemo;

// The text from Start up to End; none has both at -1.
struct TTextSpan {
    qsizetype Start = -1;
    qsizetype End = -1;
    bool IsNone() const { return Start < 0; }
    friend bool operator==(const TTextSpan &, const TTextSpan &) = default;
};

// The unit that holds offset, for offsets from 0 to the text's length (none
// for any other):
// - a character: a grapheme cluster, a line's break, or nothing at the end;
// - a word: the word or run of separators (".", "<", "}", "/", ...) the
//   offset is in, or the one before the spaces it is in; at a line's end
//   after a space or a separator, an empty word there;
// - a sentence, within the line;
// - a line (LineBoundary): the row on screen, ending before the space a
//   wrapped row broke at; a paragraph: the line, without its break;
// - no boundary: the whole text.
TTextSpan UnitAt(const TMemo &memo, qsizetype offset, QAccessible::TextBoundaryType type);

// The unit before the one at offset, and the next one after it (a word's
// trailing spaces skipped, a row's or a line's break stepped over): none
// before the first unit and after the last, and none for no boundary.
TTextSpan UnitBefore(const TMemo &memo, qsizetype offset, QAccessible::TextBoundaryType type);
TTextSpan UnitAfter(const TMemo &memo, qsizetype offset, QAccessible::TextBoundaryType type);

// The attributes of the character at offset (at the text's length: of the
// last one), as "name:value;" pairs: the font's family, size in points,
// weight and style, the line's writing direction when it is right to left,
// the position and the alignment; and the run of text that shares them
// (the offset's line without its break, or the break). Empty, and no run,
// for an empty text or an offset outside it.
QString TextAttributes(const TMemo &memo, qsizetype offset, TTextSpan &run);
