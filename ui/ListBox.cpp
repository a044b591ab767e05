/*
 * A list view whose vertical scroll bar value is the top row in sight, so every place, hit and
 * paint is worked out from TopRow and RowHeight_ alone and only the rows in sight are visited.
 * setModel ties row inserts, removals, resets and layout changes to ListChanged, which redoes the
 * scroll range through updateGeometries and repaints. Keyboard moves go through moveCursor,
 * clamped to the rows, and setSelection selects at most one row. Current and selection changes are
 * also reported to assistive technology.
 */
#include "ui/ListBox.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

TListBox::TListBox(int rowHeight, QWidget *parent) : QAbstractItemView(parent), RowHeight_(rowHeight)
{
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    // Rows always span the viewport's width, so there is nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerItem);
    setTextElideMode(Qt::ElideNone);
}

void TListBox::setModel(QAbstractItemModel *model)
{
    QAbstractItemView::setModel(model);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, &TListBox::ListChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &TListBox::ListChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TListBox::ListChanged);
    ListChanged();
}

void TListBox::ListChanged()
{
    updateGeometries();
    viewport()->update();
}

int TListBox::RowCount() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int TListBox::RowsInSight() const
{
    // At least 1, so a viewport shorter than a row still pages and scrolls by one; for example,
    // height 50 and rows of 20 give 2.
    return std::max(1, viewport()->height() / RowHeight_);
}

int TListBox::TopRow() const
{
    return verticalScrollBar()->value();
}

QRect TListBox::visualRect(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    // Rows above the top get a negative y: row 5 with top 3 and rows of 20 lies at y 40.
    return {0, (index.row() - TopRow()) * RowHeight_, viewport()->width(), RowHeight_};
}

void TListBox::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int row = index.row();
    const int inSight = RowsInSight();
    int top = TopRow();
    switch (hint) {
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        // Row 10 with 5 in sight gives top 6, so row 10 is the last one in sight; a negative top
        // is held to the bar's range by setValue.
        top = row - inSight + 1;
        break;
    case PositionAtCenter:
        top = row - inSight / 2;
        break;
    case EnsureVisible:
        if (row < top)
            top = row;
        else if (row >= top + inSight)
            top = row - inSight + 1;
        break;
    }
    verticalScrollBar()->setValue(top);
}

QModelIndex TListBox::indexAt(const QPoint &point) const
{
    if (!model() || point.y() < 0)
        return {};
    // With y 45, rows of 20 and top 3, the row is 3 + 2 = 5.
    const int row = TopRow() + point.y() / RowHeight_;
    return row < RowCount() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

QModelIndex TListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int count = RowCount();
    if (count == 0)
        return {};
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    int row = current;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        // With no current row, up and down both land on row 0, and page down lands on the last row
        // in sight.
        row = current < 0 ? 0 : current - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = current + 1;
        break;
    case MovePageUp:
        row = current - RowsInSight();
        break;
    case MovePageDown:
        row = current < 0 ? RowsInSight() - 1 : current + RowsInSight();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    default:
        break;
    }
    // The clamp keeps every move within the list: page up from row 2 with 10 in sight gives -8,
    // which becomes 0.
    return model()->index(std::clamp(row, 0, count - 1), 0, rootIndex());
}

int TListBox::horizontalOffset() const
{
    return 0;
}

int TListBox::verticalOffset() const
{
    return TopRow() * RowHeight_;
}

bool TListBox::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void TListBox::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    // One selected row at most: the row under the rectangle's top.
    const QModelIndex index = indexAt(rect.normalized().topLeft());
    if (index.isValid())
        selectionModel()->select(index, command);
    else
        selectionModel()->select(QItemSelection(), command);
}

QRegion TListBox::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const int top = TopRow();
    // One row past those that fit wholly, so the partly shown row below them is included.
    const int bottom = top + RowsInSight() + 1;
    for (const QItemSelectionRange &range : selection) {
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        if (first <= last)
            region += QRect(0, (first - top) * RowHeight_, viewport()->width(), (last - first + 1) * RowHeight_);
    }
    return region;
}

void TListBox::updateGeometries()
{
    QScrollBar *bar = verticalScrollBar();
    const int inSight = RowsInSight();
    bar->setSingleStep(1);
    bar->setPageStep(inSight);
    // 100 rows with 10 in sight give a range of 0 to 90, so the last row can sit at the bottom;
    // fewer rows than fit give 0 to 0.
    bar->setRange(0, std::max(0, RowCount() - inSight));
    QAbstractItemView::updateGeometries();
}

// The deltas are not used: painting takes its place from TopRow, so a repaint is all a scroll
// needs.
void TListBox::scrollContentsBy(int, int)
{
    viewport()->update();
}

void TListBox::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    // The base resize runs first; then RowsInSight is read at the new height for the page step and
    // range.
    updateGeometries();
}

void TListBox::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const int count = RowCount();
    const int top = TopRow();
    const int first = top + std::max(0, event->rect().top() / RowHeight_);
    // Clamped to the last row, so an empty list gives -1 and nothing is painted.
    const int last = std::min(count - 1, top + event->rect().bottom() / RowHeight_);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.textElideMode = Qt::ElideNone;
    option.features = QStyleOptionViewItem::HasDisplay;
    const QModelIndex current = currentIndex();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        QStyleOptionViewItem rowOption = option;
        rowOption.rect = visualRect(index);
        // Each row's state is built fresh, leaving only selection and focus to set it apart.
        rowOption.state = QStyle::State_Enabled;
        if (selectionModel()->isSelected(index))
            rowOption.state |= QStyle::State_Selected;
        if (hasFocus()) {
            rowOption.state |= QStyle::State_Active;
            if (index == current)
                rowOption.state |= QStyle::State_HasFocus;
        }
        itemDelegateForIndex(index)->paint(&painter, rowOption, index);
    }
}

// A screen reader hears of the row the user moves to, and of the selection,
// as from Qt's own list view.
void TListBox::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // Only for a valid row while the list has focus, as a focus move within the list.
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
}

void TListBox::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    // Only the first index of each side is reported; with single selection there is at most one
    // row.
    const QModelIndex added = selected.indexes().value(0);
    if (added.isValid()) {
        QAccessibleEvent event(this, QAccessible::SelectionAdd);
        event.setChild(added.row());
        QAccessible::updateAccessibility(&event);
    }
    const QModelIndex removed = deselected.indexes().value(0);
    if (removed.isValid()) {
        QAccessibleEvent event(this, QAccessible::SelectionRemove);
        event.setChild(removed.row());
        QAccessible::updateAccessibility(&event);
    }
}
