#pragma once

// The laid-out lines of a text area and the place its view begins, apart
// from the widget's events.

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <unordered_map>

class QPaintDevice;
class TMemoText;

// Lines are laid out only when they are needed (those on screen, and those a
// key moves through), each in a QTextLayout of its own wrapped at the width,
// and kept until something they were made from changes. An input method's
// composing text is laid out within its line, at the caret, as Qt's own
// areas lay it out; positions in a layout count it, offsets into the text
// do not (ToLayout and FromLayout convert).
//
// The view is Qt's plain text area's: a place is a line and a wrapped row
// within it, and the view begins at the top place, whose row is drawn at
// the area's top edge (the margin above it only at the very start of the
// text). Rows are as high as their font's line spacing; the last line has a
// margin below it. The view goes down no further than the top from which the
// last rows just fit (LastPageTop); it follows the caret, hit-tests points
// and pages as Qt's area does, so that the mouse and the keys meet the same
// text in both.
//
// Invariants (Check() names the one that fails):
// - Every layout kept holds its line's text as it stands, laid out at the
//   current width and font, with the composing text where it now stands
//   and nowhere else. (Layout() makes sure of it before it hands one out:
//   any change of the text, the width, the font or the composing text
//   makes the layouts made before it stale.)
// - The top place exists: its line is in the text and its row in that
//   line's layout. (Top() clamps the line and the row kept to what the text
//   has now, so that no edit can leave a row its line no longer has.)
class TMemoLayout {
public:
    struct TPlace {
        qsizetype Line = 0;
        int Row = 0;
        friend bool operator==(const TPlace &a, const TPlace &b) { return a.Line == b.Line && a.Row == b.Row; }
        friend bool operator<(const TPlace &a, const TPlace &b)
        {
            return a.Line != b.Line ? a.Line < b.Line : a.Row < b.Row;
        }
    };
    // An input method's composing text, shown at At (the caret), with its
    // own caret Cursor characters into it.
    struct TPreedit {
        qsizetype At = 0;
        QString Text;
        int Cursor = 0;
    };

    // Lays text out for a paint device (the area).
    TMemoLayout(const TMemoText &text, QPaintDevice *device);
    ~TMemoLayout();
    TMemoLayout(const TMemoLayout &) = delete;
    TMemoLayout &operator=(const TMemoLayout &) = delete;

    // The margin around the text, as Qt's text areas leave it.
    static constexpr qreal kMargin = 4;

    void SetFont(const QFont &font);
    // The size of the area the text is shown in (the margin included).
    void SetArea(QSizeF size);
    QSizeF Area() const { return Area_; }
    void SetPreedit(TPreedit preedit);
    const TPreedit &Preedit() const { return Preedit_; }
    // Forgets the layouts kept (they are made again when needed), or one.
    void Drop() const;
    bool IsKept(qsizetype line) const { return Layouts_.contains(line); }
    void Forget(qsizetype line) const { Layouts_.erase(line); }
    std::size_t Kept() const { return Layouts_.size(); }

    // The layout of a line, made for the text as it stands.
    QTextLayout *Layout(qsizetype line) const;
    // A layout of the line's text alone, without the composing text: where
    // its characters and words begin.
    QTextLayout *Plain(qsizetype line) const;
    // Where an offset of a line lies in its layout; at the composing text's
    // place, the caret stands at the composing text's own caret and any
    // other offset before the composing text.
    int ToLayout(qsizetype line, qsizetype offset, bool caret) const;
    // The offset of a position in a line's layout (within the composing
    // text: the offset it stands at).
    qsizetype FromLayout(qsizetype line, int position) const;

    TPlace PlaceOf(qsizetype offset, bool caret) const;
    QTextLine Row(TPlace place) const;
    int RowCount(qsizetype line) const;
    bool Next(TPlace &place) const;
    bool Previous(TPlace &place) const;
    qreal RowHeight(TPlace place) const;
    // Where a place's row starts and ends in the text (the end before the
    // space a wrapped row broke at).
    qsizetype RowStart(TPlace place) const;
    qsizetype RowEnd(TPlace place) const;

    // The height a line takes (the margin below the last one included).
    qreal LineHeight(qsizetype line) const;

    // The place the view begins at, and setting it (no further down than
    // the last page's top).
    TPlace Top() const;
    void SetTop(TPlace place);
    // The text changed (the top stays on its line and row, as in Qt's area;
    // it is held within the text once a whole edit is done, ClampTop).
    void TextChanged();
    // A new text: the view at its start.
    void Reset();
    // The top from which the last rows just fill the area: the view goes no
    // further down; and how many rows that page has (what the wheel moves
    // at most).
    TPlace LastPageTop() const;
    int PageRows() const;
    void ClampTop();
    // How far the top row lies below the top line's top (less the margin at
    // the start of the text), and the part of a pixel the view was last
    // moved by beyond whole pixels (Qt's area moves its view by whole
    // pixels and keeps the rest).
    qreal VerticalOffset() const;
    qreal VerticalOffset(TPlace top) const;
    // Where line begins, measured from the top line's top (for lines far
    // from the view, a guess beyond it, as Qt's area guesses).
    qreal LineTop(qsizetype line) const;
    // The caret's rectangle at offset, measured from the top line's top.
    QRectF CursorRect(qsizetype offset, bool caret) const;
    // Brings the row of offset into the area if it is not: as the last row
    // when it lies below, as the first when above.
    void EnsureVisible(qsizetype offset, bool caret);
    // Moves the top by rows (down when positive), within the text.
    void Scroll(int rows);
    // Page Down and Page Up move the view: the top goes to the first row
    // that did not fit (or back by a page). Returns false at the end.
    void PageDown(bool &atEnd);
    void PageUp(bool &atStart);

    // Calls visit(line, layout, origin) for each line on screen, top down,
    // the origin relative to the area's top left corner; visit returns
    // whether to go on.
    template <typename Visit> void ForEachShown(Visit visit) const;
    // The offset a point relative to the area hits (above the first row of
    // a line: its start; below its last: its end). Raw: the line's start
    // plus the position in its layout, the composing text counted.
    qsizetype OffsetAt(QPointF point, bool raw = false) const;
    // The same for a point measured from the top line's top, as Qt's areas
    // take a mouse event's point once, before they handle it.
    qsizetype HitTest(QPointF point, bool raw = false) const;
    // Where the character at offset is drawn relative to the area (an empty
    // rectangle when its line is not on screen).
    QRectF CharacterRect(qsizetype offset, bool caret) const;

    QString Check() const;

private:
    struct TKept {
        std::unique_ptr<QTextLayout> Layout;
        qsizetype PreeditAt = -1;  // where the composing text was laid out, or -1
        QString PreeditText;
    };
    bool HasPreedit(qsizetype line) const;
    qsizetype LineCountOfText() const;
    // The last page's top and its rows, found from the end.
    TPlace LastPage(int &rows) const;
    // The length of a line's layout, the composing text counted.
    int LayoutLength(qsizetype line) const;
    // The character at a position of a line's layout.
    QChar LayoutChar(qsizetype line, int position) const;
    QTextLine RowAt(QTextLayout *layout, int row) const;

    const TMemoText &Text_;
    QPaintDevice *Device_;
    QFont Font_;
    QSizeF Area_{1, 1};
    TPreedit Preedit_;
    qsizetype TopLine_ = 0;
    int TopRow_ = 0;
    qreal Fraction_ = 0;
    // What the kept layouts were made from.
    mutable quint64 Revision_ = 0;
    mutable qreal Width_ = 0;
    mutable int FontGeneration_ = 0;
    int FontNow_ = 0;
    mutable std::unordered_map<qsizetype, TKept> Layouts_;
    mutable std::unique_ptr<QTextLayout> Plain_;
};

template <typename Visit> void TMemoLayout::ForEachShown(Visit visit) const
{
    qreal y = -VerticalOffset();
    for (qsizetype line = Top().Line; line < LineCountOfText(); ++line) {
        if (!visit(line, Layout(line), QPointF(kMargin, y)))
            return;
        y += LineHeight(line);
        if (y > Area_.height())
            return;
    }
}
