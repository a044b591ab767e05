#include "ui/MemoLayout.h"

#include "ui/MemoText.h"

#include <QTextOption>

#include <algorithm>

TMemoLayout::TMemoLayout(const TMemoText &text, QPaintDevice *device) : Text_(text), Device_(device) {}

TMemoLayout::~TMemoLayout() = default;

void TMemoLayout::SetFont(const QFont &font)
{
    Font_ = font;
    ++FontNow_;
    Drop();
}

void TMemoLayout::SetArea(QSizeF size)
{
    if (size.width() != Area_.width())
        Drop();
    Area_ = size;
}

void TMemoLayout::SetPreedit(TPreedit preedit)
{
    preedit.At = std::clamp<qsizetype>(preedit.At, 0, Text_.Size());
    preedit.Cursor = std::clamp(preedit.Cursor, 0, static_cast<int>(preedit.Text.size()));
    if (preedit.At == Preedit_.At && preedit.Text == Preedit_.Text && preedit.Cursor == Preedit_.Cursor)
        return;
    // The lines it leaves and the line it comes to are laid out anew.
    for (const qsizetype at : {Preedit_.At, preedit.At}) {
        if (at <= Text_.Size())
            Layouts_.erase(Text_.LineOf(at));
    }
    Preedit_ = std::move(preedit);
    TopInPreedit_ = 0;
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
    return !Preedit_.Text.isEmpty() && Preedit_.At <= Text_.Size() && Text_.LineOf(Preedit_.At) == line;
}

QTextLayout *TMemoLayout::Layout(qsizetype line) const
{
    const qreal width = std::max<qreal>(1, Area_.width());
    if (Revision_ != Text_.Revision() || Width_ != width || FontGeneration_ != FontNow_) {
        Layouts_.clear();
        Revision_ = Text_.Revision();
        Width_ = width;
        FontGeneration_ = FontNow_;
    }
    line = std::clamp<qsizetype>(line, 0, Text_.LineCount() - 1);
    TKept &kept = Layouts_[line];
    const bool preedit = HasPreedit(line);
    const qsizetype preeditAt = preedit ? Preedit_.At : -1;
    if (kept.Layout && kept.PreeditAt == preeditAt && (!preedit || kept.PreeditText == Preedit_.Text))
        return kept.Layout.get();
    kept.Layout = std::make_unique<QTextLayout>(Text_.LineText(line), Font_, Device_);
    QTextLayout *layout = kept.Layout.get();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    if (preedit) {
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
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    return layout;
}

int TMemoLayout::LayoutLength(qsizetype line) const
{
    const qsizetype length = Text_.LineEnd(line) - Text_.LineStart(line);
    return static_cast<int>(length + (HasPreedit(line) ? Preedit_.Text.size() : 0));
}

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
    return layout->lineAt(std::clamp(row, 0, std::max(0, layout->lineCount() - 1)));
}

int TMemoLayout::RowCount(qsizetype line) const
{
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
    return {line, row.isValid() ? row.lineNumber() : RowCount(line) - 1};
}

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

TMemoLayout::TPlace TMemoLayout::Top() const
{
    const qsizetype offset = std::clamp<qsizetype>(TopOffset_, 0, Text_.Size());
    const qsizetype line = Text_.LineOf(offset);
    QTextLayout *layout = Layout(line);
    const int position = std::clamp(ToLayout(line, offset, false) + TopInPreedit_, 0, LayoutLength(line));
    const QTextLine row = layout->lineForTextPosition(position);
    return {line, row.isValid() ? row.lineNumber() : RowCount(line) - 1};
}

void TMemoLayout::SetTop(TPlace place)
{
    place.Line = std::clamp<qsizetype>(place.Line, 0, Text_.LineCount() - 1);
    const int start = Row(place).textStart();
    TopOffset_ = FromLayout(place.Line, start);
    TopInPreedit_ = std::max(0, start - ToLayout(place.Line, TopOffset_, false));
}

void TMemoLayout::TextChanged(qsizetype at, qsizetype removed, qsizetype inserted)
{
    Drop();
    if (at < TopOffset_) {
        TopOffset_ = at + removed <= TopOffset_ ? TopOffset_ + inserted - removed : at;
        TopInPreedit_ = 0;
    }
}

TMemoLayout::TPlace TMemoLayout::LastPageTop() const
{
    const qreal height = Area_.height();
    const qsizetype lastLine = Text_.LineCount() - 1;
    TPlace top{lastLine, RowCount(lastLine) - 1};
    qreal filled = RowHeight(top);
    for (TPlace place = top; Previous(place);) {
        filled += RowHeight(place);
        if (filled > height)
            break;
        top = place;
    }
    return top;
}

void TMemoLayout::ClampTop()
{
    const TPlace top = Top();
    const TPlace last = LastPageTop();
    SetTop(last < top ? last : top);
}

void TMemoLayout::ScrollTo(qsizetype offset, bool caret)
{
    const TPlace target = PlaceOf(offset, caret);
    const TPlace top = Top();
    const qreal height = Area_.height();
    if (target < top) {
        SetTop(target);
    } else {
        // In the area when its row ends within it, counted from the top.
        bool shown = false;
        qreal y = 0;
        for (TPlace place = top;;) {
            y += RowHeight(place);
            if (place == target) {
                shown = y <= height || place == top;
                break;
            }
            if (y > height || !Next(place))
                break;
        }
        if (!shown) {
            // The row goes to the bottom: laid out backwards from it.
            TPlace newTop = target;
            qreal filled = RowHeight(target);
            for (TPlace place = target; Previous(place);) {
                filled += RowHeight(place);
                if (filled > height)
                    break;
                newTop = place;
            }
            SetTop(newTop);
        }
    }
    ClampTop();
}

void TMemoLayout::Scroll(int rows)
{
    TPlace top = Top();
    for (; rows > 0 && Next(top); --rows) {
    }
    for (; rows < 0 && Previous(top); ++rows) {
    }
    SetTop(top);
    ClampTop();
}

int TMemoLayout::RowsShown() const
{
    const qreal height = Area_.height();
    int rows = 0;
    qreal filled = 0;
    for (TPlace place = Top();;) {
        filled += RowHeight(place);
        if (filled > height || !Next(place))
            break;
        ++rows;
    }
    return rows;
}

qsizetype TMemoLayout::OffsetAt(QPointF point) const
{
    qsizetype found = -1;
    const TPlace top = Top();
    qsizetype lastLine = top.Line;
    QTextLine lastRow;
    qreal lastX = 0;
    ForEachShown([&](qsizetype line, QTextLayout *layout, QPointF origin) {
        for (int r = line == top.Line ? top.Row : 0; r < layout->lineCount(); ++r) {
            const QTextLine row = layout->lineAt(r);
            lastLine = line;
            lastRow = row;
            lastX = point.x() - origin.x();
            if (point.y() < origin.y() + row.y() + row.height()) {
                found = FromLayout(line, row.xToCursor(lastX));
                return false;
            }
        }
        return true;
    });
    if (found < 0)
        found = lastRow.isValid() ? FromLayout(lastLine, lastRow.xToCursor(lastX)) : Text_.LineStart(lastLine);
    return std::clamp<qsizetype>(found, 0, Text_.Size());
}

QRectF TMemoLayout::CharacterRect(qsizetype offset, bool caret) const
{
    offset = std::clamp<qsizetype>(offset, 0, Text_.Size());
    const qsizetype line = Text_.LineOf(offset);
    QRectF rect;
    ForEachShown([&](qsizetype shown, QTextLayout *layout, QPointF origin) {
        if (shown != line)
            return shown < line;
        const int column = ToLayout(line, offset, caret);
        QTextLine row = layout->lineForTextPosition(column);
        if (!row.isValid())
            row = layout->lineAt(layout->lineCount() - 1);
        const qreal x = row.cursorToX(column);
        const qreal next = column < LayoutLength(line) ? row.cursorToX(column + 1) : x + 1;
        rect = QRectF(origin.x() + std::min(x, next), origin.y() + row.y(), std::max<qreal>(1, std::abs(next - x)),
                      row.height());
        return false;
    });
    return rect;
}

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
        const QTextLine first = kept.Layout->lineAt(0);
        if (first.isValid() && first.width() != std::max<qreal>(1, Area_.width()))
            return QStringLiteral("the layout of line %1 is for another width").arg(line);
    }
    if (TopOffset_ < 0 || TopOffset_ > Text_.Size())
        return QStringLiteral("the top offset %1 lies outside the text").arg(TopOffset_);
    const TPlace top = Top();
    if (top.Line < 0 || top.Line >= Text_.LineCount() || top.Row < 0 || top.Row >= RowCount(top.Line))
        return QStringLiteral("the top place %1:%2 does not exist").arg(top.Line).arg(top.Row);
    return {};
}
