/*
 * Lays out each line of the text for drawing and keeps where the view's top stands. Each line gets
 * its own wrapped QTextLayout, made when first asked for and kept until the text's revision, the
 * wrap width or the font changes. An input method's composing text is laid into the line it stands
 * in, so a position in a layout and an offset in the text differ, and ToLayout, FromLayout and
 * LayoutChar map between them. The top is held as a line, a row in it and a pixel fraction.
 * LineTop, CursorRect, PageDown, PageUp and HitTest measure heights from the top line's start, not
 * from the start of the text.
 */
#include "ui/MemoLayout.h"

#include "ui/MemoText.h"

#include <QTextOption>

#include <algorithm>
#include <climits>
#include <cmath>

// Nothing is laid out here; Layout makes each line's layout the first time it is asked for.
TMemoLayout::TMemoLayout(const TMemoText &text, QPaintDevice *device) : Text_(text), Device_(device) {}

TMemoLayout::~TMemoLayout() = default;

void TMemoLayout::SetFont(const QFont &font)
{
    Font_ = font;
    // Layout compares FontGeneration_ with this count, so a line laid out with the old font is not
    // given out again; Plain is rebuilt separately, by comparing fonts.
    ++FontNow_;
    Drop();
}

void TMemoLayout::SetArea(QSizeF size)
{
    // Only the width decides where rows wrap, so a change of height keeps the layouts; it still
    // moves the last page, hence the clamp below.
    if (size.width() != Area_.width())
        Drop();
    Area_ = size;
    ClampTop();
}

void TMemoLayout::SetPreedit(TPreedit preedit)
{
    // The composing text goes at an offset within the text, and its cursor within the composing
    // text itself.
    preedit.At = std::clamp<qsizetype>(preedit.At, 0, Text_.Size());
    preedit.Cursor = std::clamp(preedit.Cursor, 0, static_cast<int>(preedit.Text.size()));
    // The same composing text in the same place changes nothing, so the kept layouts and the top
    // stay.
    if (preedit.At == Preedit_.At && preedit.Text == Preedit_.Text && preedit.Cursor == Preedit_.Cursor)
        return;
    // The lines it leaves and the line it comes to are laid out anew.
    for (const qsizetype at : {Preedit_.At, preedit.At}) {
        // The old place may lie past the end when the text has shrunk since; that line is not
        // looked up.
        if (at <= Text_.Size())
            Layouts_.erase(Text_.LineOf(at));
    }
    Preedit_ = std::move(preedit);
    // The composing text can change a line's row count, and so the last page.
    ClampTop();
}

void TMemoLayout::Drop() const
{
    Layouts_.clear();
}

qsizetype TMemoLayout::LineCountOfText() const
{
    return Text_.LineCount();
}

bool TMemoLayout::HasPreedit(qsizetype line) const
{
    // An empty composing text counts as none, so it is never laid into a line.
    return !Preedit_.Text.isEmpty() && Preedit_.At <= Text_.Size() && Text_.LineOf(Preedit_.At) == line;
}

QTextLayout *TMemoLayout::Layout(qsizetype line) const
{
    // The width the rows wrap at: the area's less the margins (an area of no
    // width does not wrap at all).
    const qreal width = (Area_.width() > 0 ? Area_.width() : qreal(INT_MAX)) - 2 * kMargin;
    // Any of the three differing clears every kept layout at once, not just the line asked for.
    if (Revision_ != Text_.Revision() || Width_ != width || FontGeneration_ != FontNow_) {
        Layouts_.clear();
        Revision_ = Text_.Revision();
        Width_ = width;
        FontGeneration_ = FontNow_;
    }
    // An offset past either end lays out the first or the last line.
    line = std::clamp<qsizetype>(line, 0, Text_.LineCount() - 1);
    TKept &kept = Layouts_[line];
    const bool preedit = HasPreedit(line);
    const qsizetype preeditAt = preedit ? Preedit_.At : -1;
    // A kept layout is reused only with the same composing state: both without composing text
    // (PreeditAt -1), or both with the same text at the same offset.
    if (kept.Layout && kept.PreeditAt == preeditAt && (!preedit || kept.PreeditText == Preedit_.Text))
        return kept.Layout.get();
    kept.Layout = std::make_unique<QTextLayout>(Text_.LineText(line), Font_, Device_);
    QTextLayout *layout = kept.Layout.get();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    if (preedit) {
        // The composing text sits at its column in the line and is drawn underlined.
        const int column = static_cast<int>(Preedit_.At - Text_.LineStart(line));
        layout->setPreeditArea(column, Preedit_.Text);
        QTextLayout::FormatRange underline;
        underline.start = column;
        underline.length = static_cast<int>(Preedit_.Text.size());
        underline.format.setFontUnderline(true);
        layout->setFormats({underline});
    }
    kept.PreeditAt = preeditAt;
    kept.PreeditText = preedit ? Preedit_.Text : QString();
    // Rows are stacked one under another from y 0, each as wide as the wrap width.
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
        // A negative leading moves the next row up by its value rounded towards zero: a leading of
        // -1.5 takes off one pixel.
        if (row.leading() < 0)
            y += std::ceil(row.leading());
    }
    layout->endLayout();
    return layout;
}

// The line's text without the composing text, for NextPosition and PreviousPosition to step
// through the text's own characters and words. One such layout is shared by all lines and made
// anew when asked for another line's text or with another font.
QTextLayout *TMemoLayout::Plain(qsizetype line) const
{
    if (!HasPreedit(line))
        return Layout(line);
    const QString text = Text_.LineText(line);
    if (!Plain_ || Plain_->text() != text || Plain_->font() != Font_)
        Plain_ = std::make_unique<QTextLayout>(text, Font_, Device_);
    return Plain_.get();
}

int TMemoLayout::LayoutLength(qsizetype line) const
{
    const qsizetype length = Text_.LineEnd(line) - Text_.LineStart(line);
    // Length of the line in layout positions: the line's own characters, plus the composing text's
    // when the line holds it.
    return static_cast<int>(length + (HasPreedit(line) ? Preedit_.Text.size() : 0));
}

// Layout position of a text offset clamped into the line. With composing text of 2 characters at
// column 3 and its cursor at 1: column 5 gives 7; column 3 gives 4 for the caret, 3 otherwise.
int TMemoLayout::ToLayout(qsizetype line, qsizetype offset, bool caret) const
{
    const qsizetype start = Text_.LineStart(line);
    const auto column = static_cast<int>(std::clamp<qsizetype>(offset, start, Text_.LineEnd(line)) - start);
    if (!HasPreedit(line))
        return column;
    const auto at = static_cast<int>(Preedit_.At - start);
    if (column > at)
        return column + static_cast<int>(Preedit_.Text.size());
    if (column == at && caret)
        return column + Preedit_.Cursor;
    return column;
}

// The way back from ToLayout: positions past the composing text shift back by its length, and any
// inside it or at its end stand for its offset. With 2 characters at column 3: 7 gives 5, and 4 or
// 5 give 3.
qsizetype TMemoLayout::FromLayout(qsizetype line, int position) const
{
    const qsizetype start = Text_.LineStart(line);
    qsizetype column = position;
    if (HasPreedit(line)) {
        const qsizetype at = Preedit_.At - start;
        if (column > at + Preedit_.Text.size())
            column -= Preedit_.Text.size();
        else if (column > at)
            column = at;
    }
    return start + std::clamp<qsizetype>(column, 0, Text_.LineEnd(line) - start);
}

// The character drawn at a layout position, which may be one of the composing text's; a position
// outside the line gives a null QChar.
QChar TMemoLayout::LayoutChar(qsizetype line, int position) const
{
    const qsizetype start = Text_.LineStart(line);
    qsizetype column = position;
    if (HasPreedit(line)) {
        const qsizetype at = Preedit_.At - start;
        if (column >= at && column < at + Preedit_.Text.size())
            return Preedit_.Text.at(column - at);
        if (column >= at)
            column -= Preedit_.Text.size();
    }
    if (column < 0 || start + column >= Text_.LineEnd(line))
        return {};
    return Text_.Text().at(start + column);
}

QTextLine TMemoLayout::RowAt(QTextLayout *layout, int row) const
{
    // A row index past either end takes the first or the last row.
    return layout->lineAt(std::clamp(row, 0, std::max(0, layout->lineCount() - 1)));
}

int TMemoLayout::RowCount(qsizetype line) const
{
    // At least one row, so walking through the lines steps over an empty layout as one row.
    return std::max(1, Layout(line)->lineCount());
}

QTextLine TMemoLayout::Row(TPlace place) const
{
    return RowAt(Layout(place.Line), place.Row);
}

TMemoLayout::TPlace TMemoLayout::PlaceOf(qsizetype offset, bool caret) const
{
    const qsizetype line = Text_.LineOf(std::clamp<qsizetype>(offset, 0, Text_.Size()));
    QTextLayout *layout = Layout(line);
    const QTextLine row = layout->lineForTextPosition(ToLayout(line, offset, caret));
    // An offset that lands on no row is taken to be on the line's last row.
    return {line, row.isValid() ? row.lineNumber() : RowCount(line) - 1};
}

// One row down, into the next line's first row when the line ends; false at the text's last row,
// and the place is left as it was.
bool TMemoLayout::Next(TPlace &place) const
{
    if (place.Row + 1 < RowCount(place.Line)) {
        ++place.Row;
        return true;
    }
    if (place.Line + 1 < Text_.LineCount()) {
        ++place.Line;
        place.Row = 0;
        return true;
    }
    return false;
}

// One row up, into the previous line's last row; false at the first row of the text.
bool TMemoLayout::Previous(TPlace &place) const
{
    if (place.Row > 0) {
        --place.Row;
        return true;
    }
    if (place.Line > 0) {
        --place.Line;
        place.Row = RowCount(place.Line) - 1;
        return true;
    }
    return false;
}

qreal TMemoLayout::RowHeight(TPlace place) const
{
    return Row(place).height();
}

qsizetype TMemoLayout::RowStart(TPlace place) const
{
    return FromLayout(place.Line, Row(place).textStart());
}

// The row's end as a text offset, from the row's last layout position.
qsizetype TMemoLayout::RowEnd(TPlace place) const
{
    const QTextLine row = Row(place);
    int end = row.textStart() + row.textLength();
    // A wrapped row ends before the space it broke at, as in Qt's areas.
    if (row.lineNumber() + 1 < RowCount(place.Line) && end > row.textStart() &&
        LayoutChar(place.Line, end - 1).isSpace())
        --end;
    return FromLayout(place.Line, end);
}

qreal TMemoLayout::LineHeight(qsizetype line) const
{
    // The last line counts the bottom margin too, so scrolling can show it.
    const qreal height = Layout(line)->boundingRect().bottom();
    return line + 1 == Text_.LineCount() ? height + kMargin : height;
}

// The top is kept as a line and a count of rows into it, as Qt's area keeps
// it: when the line now has fewer rows, the count goes on into the lines
// after it; when the line is gone, the view shows the last page.
TMemoLayout::TPlace TMemoLayout::Top() const
{
    // A top line the text no longer has.
    if (TopLine_ >= Text_.LineCount())
        return LastPageTop();
    TPlace top{std::max<qsizetype>(TopLine_, 0), std::max(TopRow_, 0)};
    // A row count past the line's rows goes on into the next lines: row 5 of a line with 3 rows is
    // row 2 of the next line, if that line has 3 or more.
    while (top.Row >= RowCount(top.Line) && top.Line + 1 < Text_.LineCount()) {
        top.Row -= RowCount(top.Line);
        ++top.Line;
    }
    top.Row = std::min(top.Row, RowCount(top.Line) - 1);
    return top;
}

void TMemoLayout::SetTop(TPlace place)
{
    place.Line = std::clamp<qsizetype>(place.Line, 0, Text_.LineCount() - 1);
    place.Row = std::clamp(place.Row, 0, RowCount(place.Line) - 1);
    const TPlace last = LastPageTop();
    // A place beyond the last page's top is taken back to it, so the view never scrolls past the
    // end.
    if (last < place)
        place = last;
    // As Qt's area moves its view: the top kept as it was set (before the
    // lines changed under it) is what it moves from; the whole pixels move,
    // the rest is kept for the next time.
    if (place.Line == TopLine_ && place.Row == TopRow_)
        return;
    qreal moved = 0;
    if (TopLine_ < Text_.LineCount()) {
        // How far below its own line's start the old top stood, in pixels, with the fraction left
        // over; TopRow_ may exceed the line's rows after an edit, and then the row is not looked
        // up.
        qreal before = Fraction_;
        const qsizetype line = std::max<qsizetype>(TopLine_, 0);
        if (TopRow_ > 0 && TopRow_ <= RowCount(line))
            before += Layout(line)->lineAt(TopRow_ - 1).naturalTextRect().bottom();
        if (TopLine_ == 0 && TopRow_ == 0)
            before -= kMargin;
        // LineTop counts from the old top line, so this is the distance from the new top to the
        // old one.
        moved = -LineTop(place.Line) + before - VerticalOffset(place);
    }
    const int whole = static_cast<int>(moved);
    // A move of 20.4 pixels keeps 0.4, but a move of under a pixel keeps no fraction at all.
    Fraction_ = whole != 0 ? moved - whole : 0;
    TopLine_ = place.Line;
    TopRow_ = place.Row;
}

void TMemoLayout::Reset()
{
    // Back to the start of the text, with no fraction.
    TopLine_ = 0;
    TopRow_ = 0;
    Fraction_ = 0;
}

void TMemoLayout::TextChanged()
{
    // Layout would also clear the layouts on the new revision.
    Drop();
}

// As Qt's area finds the end of its scroll range: rows are counted from the
// end while their lines fit in the area less the margin; in the line that
// does not fit, the rows whose tops lie within it.
TMemoLayout::TPlace TMemoLayout::LastPage(int &rows) const
{
    // The height a page fills: the area less the margin and one pixel.
    const qreal visible = Area_.height() - kMargin - 1;
    qreal y = 0;
    rows = 0;
    for (qsizetype line = Text_.LineCount() - 1; line >= 0; --line) {
        y += LineHeight(line);
        QTextLayout *layout = Layout(line);
        const int count = layout->lineCount();
        // The line that overflows the page: the rows in it whose tops lie within the overflow are
        // left off the page.
        if (y > visible) {
            int row = 0;
            while (row < count && layout->lineAt(row).naturalTextRect().top() < y - visible)
                ++row;
            if (row < count) {
                rows += count - row;
                return {line, row};
            }
            // No row of the line fits: the page begins after it.
            if (line + 1 < Text_.LineCount())
                return {line + 1, 0};
            return {line, count - 1};
        }
        rows += count;
    }
    // The whole text fits, so the last page begins at the start.
    return {};
}

TMemoLayout::TPlace TMemoLayout::LastPageTop() const
{
    int rows = 0;
    return LastPage(rows);
}

int TMemoLayout::PageRows() const
{
    int rows = 0;
    LastPage(rows);
    return rows;
}

void TMemoLayout::ClampTop()
{
    // Setting the top it already has clamps it into the text and back to the last page.
    SetTop(Top());
}

qreal TMemoLayout::VerticalOffset() const
{
    // How far the view's top stands below the top line's start, in pixels.
    return VerticalOffset(Top()) + Fraction_;
}

qreal TMemoLayout::VerticalOffset(TPlace top) const
{
    qreal offset = 0;
    if (top.Row > 0) {
        const QTextLine above = Layout(top.Line)->lineAt(top.Row - 1);
        offset = above.naturalTextRect().bottom();
    }
    // At the very start the top margin is shown above the first row, hence a negative offset.
    if (top.Line == 0 && top.Row == 0)
        offset -= kMargin;
    return offset;
}

qreal TMemoLayout::LineTop(qsizetype line) const
{
    // Walked from the top line, as far as two areas' heights down or one up;
    // a line further away is given a place just beyond.
    const qreal height = Area_.height();
    qsizetype current = std::clamp<qsizetype>(TopLine_, 0, Text_.LineCount() - 1);
    qreal offset = 0;
    // The top line's height, in whole pixels, widens how far the walks below go.
    const int reach = static_cast<int>(LineHeight(current));
    while (current < line && offset - reach <= 2 * height) {
        offset += LineHeight(current);
        ++current;
    }
    while (current > line && offset + reach >= -height) {
        --current;
        offset -= LineHeight(current);
    }
    // The walk up stopped short of the line, so it is given a place one line's height above where
    // the walk stopped.
    if (current > line)
        offset -= LineHeight(line);
    return offset;
}

QRectF TMemoLayout::CursorRect(qsizetype offset, bool caret) const
{
    offset = std::clamp<qsizetype>(offset, 0, Text_.Size());
    const qsizetype line = Text_.LineOf(offset);
    const qreal top = LineTop(line);
    QTextLayout *layout = Layout(line);
    const int position = ToLayout(line, offset, caret);
    const QTextLine row = layout->lineForTextPosition(position);
    // No row for the offset: a caret 1 wide and 10 high at the line's top.
    if (!row.isValid())
        return {kMargin, top, 1, 10};
    return {kMargin + row.cursorToX(position), top + row.y(), 1, row.height()};
}

void TMemoLayout::EnsureVisible(qsizetype offset, bool caret)
{
    // Only when the caret's rectangle, in whole pixels, leaves the area.
    QRect shown = CursorRect(offset, caret).toRect();
    // The caret's rectangle is measured from the top line's start, so it is moved up by how far
    // the view stands below it.
    shown.translate(0, -static_cast<int>(VerticalOffset()));
    if (shown.top() >= 0 && shown.bottom() <= static_cast<int>(Area_.height()) - 1)
        return;
    offset = std::clamp<qsizetype>(offset, 0, Text_.Size());
    qsizetype line = Text_.LineOf(offset);
    const qreal visibleTop = VerticalOffset();
    const qreal visibleBottom = visibleTop + Area_.height();
    QTextLayout *layout = Layout(line);
    // The row Qt's area takes: the offset counted in the layout as it is.
    QTextLine row = layout->lineForTextPosition(static_cast<int>(offset - Text_.LineStart(line)));
    if (!row.isValid())
        row = layout->lineAt(layout->lineCount() - 1);
    const QRectF rect = row.naturalTextRect().translated(0, LineTop(line));
    if (rect.bottom() >= visibleBottom) {
        // The row goes to the bottom: lines are taken from above it while
        // they fit.
        const qreal height = Area_.height();
        // Height from the start of the caret's line down to its row's bottom; lines above are
        // added until it fills the area.
        qreal filled = row.naturalTextRect().bottom();
        qsizetype below = line;
        while (filled < height && line > 0) {
            below = line;
            --line;
            filled += LineHeight(line);
        }
        QTextLayout *first = Layout(line);
        // The first line of the text adds the top margin to what must fit.
        const qreal margin = line == 0 ? -kMargin : 0;
        int top = 0;
        while (top < first->lineCount() && filled - margin - first->lineAt(top).naturalTextRect().top() > height)
            ++top;
        // No row of the first line fits beside the rest: the top goes to the line below it.
        if (top >= first->lineCount()) {
            line = below;
            top = 0;
        }
        SetTop({line, top});
    } else if (rect.top() < visibleTop) {
        // The row above the view goes to the top.
        SetTop({line, row.lineNumber()});
    }
}

void TMemoLayout::Scroll(int rows)
{
    TPlace top = Top();
    // The top moves a row at a time and stops at either end, with any rows left over ignored.
    for (; rows > 0 && Next(top); --rows) {
    }
    for (; rows < 0 && Previous(top); ++rows) {
    }
    SetTop(top);
}

void TMemoLayout::PageDown(bool &atEnd)
{
    const qreal bottom = VerticalOffset() + Area_.height();
    qsizetype line = Top().Line;
    qreal filled = 0;
    atEnd = false;
    // Whole lines are counted down from the top line while they fit in the area; when even the
    // last line fits, the view is at the end, and the top stays where it is.
    while (filled + LineHeight(line) <= bottom) {
        if (line + 1 >= Text_.LineCount()) {
            atEnd = true;
            return;
        }
        filled += LineHeight(line);
        ++line;
    }
    // The first row that did not fit wholly becomes the top.
    QTextLayout *layout = Layout(line);
    const qreal room = bottom - filled;
    int row = 0;
    // The first row whose bottom does not fit in the room left; the line's last row at most.
    while (row < layout->lineCount() - 1 && layout->lineAt(row).naturalTextRect().bottom() <= room)
        ++row;
    SetTop({line, row});
}

void TMemoLayout::PageUp(bool &atStart)
{
    const qreal top = VerticalOffset() - Area_.height();
    const qsizetype first = Top().Line;
    qsizetype line = first;
    qreal filled = 0;
    atStart = false;
    // Lines are counted upwards from the top line until they reach a page's height above the view;
    // reaching the first line sets atStart only when the top was already at the very start.
    while (filled >= top) {
        if (line == 0) {
            atStart = Top() == TPlace{};
            break;
        }
        --line;
        filled -= LineHeight(line);
    }
    QTextLayout *layout = Layout(line);
    const qreal room = top - filled;
    int row = 0;
    // The first row whose top lies at or below the page's height above the view.
    while (row < layout->lineCount() && layout->lineAt(row).naturalTextRect().top() < room)
        ++row;
    if (row == layout->lineCount()) {
        // No row qualifies: the next line's first row, unless that is the top line the page began
        // from, in which case the line's last row.
        if (line + 1 < Text_.LineCount() && line + 1 != first) {
            ++line;
            row = 0;
        } else {
            --row;
        }
    }
    SetTop({line, row});
}

// As Qt's area hit-tests: from the top line down (or up) to the line whose
// height takes in the point, then the row within it.
qsizetype TMemoLayout::OffsetAt(QPointF point, bool raw) const
{
    // A point in the area, moved into the heights measured from the top line's start.
    return HitTest(point + QPointF(0, VerticalOffset()), raw);
}

qsizetype TMemoLayout::HitTest(QPointF point, bool raw) const
{
    qsizetype line = Top().Line;
    qreal offset = 0;
    while (line + 1 < Text_.LineCount() && LineHeight(line) + offset <= point.y()) {
        offset += LineHeight(line);
        ++line;
    }
    while (line > 0 && offset > point.y()) {
        // (Qt's area steps back by the height of the line it leaves.)
        offset -= LineHeight(line);
        --line;
    }
    QTextLayout *layout = Layout(line);
    const QPointF at(point.x() - kMargin, point.y() - offset);
    int found = 0;
    for (int r = 0; r < layout->lineCount(); ++r) {
        const QTextLine row = layout->lineAt(r);
        const QRectF rect = row.naturalTextRect();
        // A row under the point gives at most its start and a row above it at least its end, so a
        // point in no row takes the nearest row's edge: below every row, the last row's end.
        if (rect.top() > at.y()) {
            found = std::min(found, row.textStart());
        } else if (rect.bottom() <= at.y()) {
            found = std::max(found, row.textStart() + row.textLength());
        } else {
            found = row.xToCursor(at.x());
            break;
        }
    }
    // With raw, the layout position is taken as a column in the line's text, composing text and
    // all.
    return raw ? Text_.LineStart(line) + found : FromLayout(line, found);
}

QRectF TMemoLayout::CharacterRect(qsizetype offset, bool caret) const
{
    offset = std::clamp<qsizetype>(offset, 0, Text_.Size());
    const qsizetype line = Text_.LineOf(offset);
    QRectF rect;
    ForEachShown([&](qsizetype shown, QTextLayout *layout, QPointF origin) {
        // Lines before the asked one go on; the asked line, or any after it, ends the walk, and if
        // the asked line is never reached the rect stays a null QRectF.
        if (shown != line)
            return shown < line;
        const int column = ToLayout(line, offset, caret);
        QTextLine row = layout->lineForTextPosition(column);
        if (!row.isValid())
            row = layout->lineAt(layout->lineCount() - 1);
        const qreal x = row.cursorToX(column);
        // The rect spans this position to the next, at least 1 wide; taking the smaller x covers
        // characters drawn right to left.
        const qreal next = column < LayoutLength(line) ? row.cursorToX(column + 1) : x + 1;
        rect = QRectF(origin.x() + std::min(x, next), origin.y() + row.y(), std::max<qreal>(1, std::abs(next - x)),
                      row.height());
        return false;
    });
    return rect;
}

// Checks the kept layouts and the top against the text; gives the first rule found broken, or an
// empty string when all hold.
QString TMemoLayout::Check() const
{
    for (const auto &[line, kept] : Layouts_) {
        if (line < 0 || line >= Text_.LineCount())
            return QStringLiteral("a layout is kept for line %1, which the text does not have").arg(line);
        if (kept.Layout->text() != Text_.LineText(line))
            return QStringLiteral("the layout of line %1 does not hold its text").arg(line);
        const bool preedit = HasPreedit(line);
        if (kept.Layout->preeditAreaText() != (preedit ? Preedit_.Text : QString()) ||
            (preedit && kept.PreeditAt != Preedit_.At))
            return QStringLiteral("the layout of line %1 has the composing text elsewhere").arg(line);
        if (Width_ != (Area_.width() > 0 ? Area_.width() : qreal(INT_MAX)) - 2 * kMargin)
            return QStringLiteral("the layout of line %1 is for another width").arg(line);
    }
    const TPlace top = Top();
    if (top.Line < 0 || top.Line >= Text_.LineCount() || top.Row < 0 || top.Row >= RowCount(top.Line))
        return QStringLiteral("the top place %1:%2 does not exist").arg(top.Line).arg(top.Row);
    return {};
}
