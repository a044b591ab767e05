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
// A place is a row on screen: a line and a wrapped row within it. The view
// begins at the top place, kept as an offset into the text (and how far
// into the composing text its row begins), so that it stays on its text
// when lines before it change, wrap anew or are laid out again.
//
// Invariants (Check() names the one that fails):
// - Every layout kept holds its line's text as it stands, laid out at the
//   current width and font, with the composing text where it now stands
//   and nowhere else. (Layout() makes sure of it before it hands one out:
//   any change of the text, the width, the font or the composing text
//   makes the layouts made before it stale.)
// - The top place exists: its line is in the text and its row in that
//   line's layout. (Top() finds it afresh from the offset each time.)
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

    void SetFont(const QFont &font);
    // The size of the area the text is laid out in.
    void SetArea(QSizeF size);
    QSizeF Area() const { return Area_; }
    void SetPreedit(TPreedit preedit);
    const TPreedit &Preedit() const { return Preedit_; }
    // Forgets the layouts kept (they are made again when needed).
    void Drop() const;
    std::size_t Kept() const { return Layouts_.size(); }

    // The layout of a line, made for the text as it stands.
    QTextLayout *Layout(qsizetype line) const;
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

    // The place the view begins at, and setting it.
    TPlace Top() const;
    void SetTop(TPlace place);
    // Keeps the top on its text when the text changes: removed characters
    // at at replaced by inserted ones.
    void TextChanged(qsizetype at, qsizetype removed, qsizetype inserted);
    // The top from which the last rows just fill the area: the view goes no
    // further down.
    TPlace LastPageTop() const;
    void ClampTop();
    // Scrolls so that the row of offset is in the area.
    void ScrollTo(qsizetype offset, bool caret);
    void Scroll(int rows);
    // The rows that fit in the area from the top.
    int RowsShown() const;

    // Calls visit(line, layout, origin) for each line on screen, top down,
    // the origin relative to the area's top left corner; visit returns
    // whether to go on.
    template <typename Visit> void ForEachShown(Visit visit) const;
    // The offset nearest to a point relative to the area, among the rows
    // on screen.
    qsizetype OffsetAt(QPointF point) const;
    // Where the character at offset is drawn relative to the area (an empty
    // rectangle when its row is not on screen).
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
    qsizetype TopOffset_ = 0;
    int TopInPreedit_ = 0;
    // What the kept layouts were made from.
    mutable quint64 Revision_ = 0;
    mutable qreal Width_ = 0;
    mutable int FontGeneration_ = 0;
    int FontNow_ = 0;
    mutable std::unordered_map<qsizetype, TKept> Layouts_;
};

template <typename Visit> void TMemoLayout::ForEachShown(Visit visit) const
{
    const TPlace top = Top();
    qreal y = -Row(top).y();
    for (qsizetype line = top.Line; line < LineCountOfText() && y <= Area_.height() - 1; ++line) {
        QTextLayout *layout = Layout(line);
        if (!visit(line, layout, QPointF(0, y)))
            return;
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        y += last.y() + last.height();
    }
}
