/*
 * Gives the program's own widgets their screen reader adapters through a factory that Qt asks for
 * each object. Windows hide their bevels from the children they report, and flat buttons defer
 * their Press to the event loop. List boxes present their rows as cells of a one-column table, and
 * the rows are made lazily. Text areas answer every text query by offset through the TextUnits
 * helpers. Row adapters are registered with QAccessible and cached by row in the list adapter,
 * which deletes them when the model changes or when the list adapter itself goes, so a client
 * never gets a row object from before the change. InstallAccessibility must run before Qt first
 * asks for these widgets' interfaces.
 */
#include "ui/Accessibility.h"

#include "ui/Controls.h"
#include "ui/ListBox.h"
#include "ui/Memo.h"
#include "ui/TextUnits.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// A window: presented as one, with its caption as name. Its bevels are
// drawings only, so they are no part of what a screen reader walks.
class TWindowAccessible : public QAccessibleWidget {
public:
    explicit TWindowAccessible(QWidget *window) : QAccessibleWidget(window, QAccessible::Window) {}

    // Counts, children and indexes all come from the same filtered list, so an index never refers
    // to a bevel. value() gives null for an index out of range.
    int childCount() const override { return static_cast<int>(Children().size()); }
    QAccessibleInterface *child(int index) const override { return Children().value(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return static_cast<int>(Children().indexOf(const_cast<QAccessibleInterface *>(child)));
    }

private:
    // Rebuilt on every call from Qt's own child list, keeping each child whose object is not a
    // TBevel.
    QList<QAccessibleInterface *> Children() const
    {
        QList<QAccessibleInterface *> children;
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface *child = QAccessibleWidget::child(i);
            if (child && !qobject_cast<TBevel *>(child->object()))
                children.append(child);
        }
        return children;
    }
};

// A flat button: a push button whose Press, like a Qt push button's, clicks
// from the event loop, so that a client asking for it gets its answer at once
// even when the command opens a modal dialog. A mouse click is not deferred.
class TSpeedButtonAccessible : public QAccessibleWidget {
public:
    explicit TSpeedButtonAccessible(TSpeedButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        // Uses the button's text as its name when no accessible name is set.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return Button()->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &actionName) override
    {
        // A disabled button ignores the press. The click is queued with a zero timeout, so
        // doAction returns before any modal dialog the command opens.
        if (actionName == pressAction() && widget()->isEnabled())
            QTimer::singleShot(0, Button(), &QAbstractButton::click);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    TSpeedButton *Button() const { return static_cast<TSpeedButton *>(widget()); }
};

// One row of a list box, made when a client asks for it.
class TListRowAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The view is held by QPointer, so once the view is deleted the row reports itself invalid
    // instead of dangling.
    TListRowAccessible(TListBox *view, int row) : View_(view), Row_(row) {}
    TListRowAccessible(const TListRowAccessible &) = delete;
    TListRowAccessible &operator=(const TListRowAccessible &) = delete;

    // The row is checked against the current count on every call, because a cached row can outlive
    // rows that are later removed.
    bool isValid() const override { return View_ && View_->model() && Row_ < View_->model()->rowCount(); }
    // A row has no QObject; QAccessible knows it only by the id it was registered under.
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(View_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        return Index().data(Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect is in viewport coordinates, so the viewport, not the view, maps it to the
        // screen.
        const QRect local = View_->visualRect(Index());
        return {View_->viewport()->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = isSelected();
        state.focused = View_->hasFocus() && View_->currentIndex() == Index();
        // A row scrolled out of the viewport is reported as both invisible and offscreen.
        if (!View_->viewport()->rect().intersects(View_->visualRect(Index()))) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface *>(this) : nullptr;
    }

    bool isSelected() const override
    {
        return isValid() && View_->selectionModel() && View_->selectionModel()->isSelected(Index());
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return Row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    // Built under rootIndex, so the row counts within the level the view shows.
    QModelIndex Index() const { return View_->model()->index(Row_, 0, View_->rootIndex()); }

    QPointer<TListBox> View_;
    int Row_;
};

// A list box: a list whose children are its rows, and a table of one column,
// through which a client reads and sets the selection. Row objects are made
// on demand, kept by row, and dropped whenever the list changes.
class TListBoxAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TListBoxAccessible(TListBox *view) : QAccessibleWidget(view, QAccessible::List) {}
    // Deletes the registered rows, which QAccessible would otherwise keep after the list adapter
    // goes.
    ~TListBoxAccessible() override { DropRows(); }
    TListBoxAccessible(const TListBoxAccessible &) = delete;
    TListBoxAccessible &operator=(const TListBoxAccessible &) = delete;

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // The children are the rows, and nothing else: the scroll bar is the
    // view's own business.
    int childCount() const override { return rowCount(); }
    QAccessibleInterface *child(int index) const override { return cellAt(index, 0); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Only a list item whose parent is this adapter counts, and its index is its row.
        if (!child || child->role() != QAccessible::ListItem || child->parent() != this)
            return -1;
        auto *cell = const_cast<QAccessibleInterface *>(child)->tableCellInterface();
        return cell ? cell->rowIndex() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Converts screen coordinates to the viewport's; a point below the last row gives no
        // child.
        const QPoint point = View()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = View()->indexAt(point);
        return index.isValid() ? cellAt(index.row(), 0) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = View()->currentIndex();
        // Reports a focused row only while the view itself has focus.
        return View()->hasFocus() && current.isValid() ? cellAt(current.row(), 0) : nullptr;
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        if (column != 0 || row < 0 || row >= rowCount())
            return nullptr;
        // A second request for the same row, say row 3, returns the cached adapter. Otherwise a
        // new one is made and registered, and its id is cached.
        if (const auto it = Rows_.constFind(row); it != Rows_.constEnd())
            return QAccessible::accessibleInterface(*it);
        auto *cell = new TListRowAccessible(View(), row);
        Rows_.insert(row, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        // Each selected row goes through cellAt, so this may create and cache row adapters.
        for (const int row : selectedRows())
            cells.append(cellAt(row, 0));
        return cells;
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return 1; }
    // With no model there are no rows.
    int rowCount() const override { return View()->model() ? View()->model()->rowCount(View()->rootIndex()) : 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        if (View()->selectionModel()) {
            for (const QModelIndex &index : View()->selectionModel()->selectedRows())
                rows.append(index.row());
        }
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    // Selects the row as a click would: the program's selection follows.
    bool selectRow(int row) override
    {
        // ClearAndSelect replaces any earlier selection, and setting the current index moves the
        // program's selection as a click would.
        if (row < 0 || row >= rowCount() || !View()->selectionModel())
            return false;
        const QModelIndex index = View()->model()->index(row, 0, View()->rootIndex());
        View()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        View()->scrollTo(index);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override
    {
        // Returns false when the row is not selected, which also covers rows out of range.
        if (!isRowSelected(row))
            return false;
        View()->selectionModel()->select(View()->model()->index(row, 0, View()->rootIndex()),
                                         QItemSelectionModel::Deselect);
        return true;
    }
    bool unselectColumn(int) override { return false; }
    // Any change to the model drops every cached row; the next queries make fresh ones at the new
    // positions.
    void modelChange(QAccessibleTableModelChangeEvent *) override { DropRows(); }

private:
    TListBox *View() const { return static_cast<TListBox *>(widget()); }

    void DropRows()
    {
        // as_const keeps the shared hash from detaching while it is walked.
        for (const QAccessible::Id id : std::as_const(Rows_))
            QAccessible::deleteAccessibleInterface(id);
        Rows_.clear();
    }

    // Mutable so that the const cellAt can fill the cache.
    mutable QHash<int, QAccessible::Id> Rows_;
};

// A text area of the source code window: editable text, read and written
// through Qt's text interfaces. Everything is asked of the area by offset,
// and each unit is found by the area's own lines and rows (ui/TextUnits.h),
// so a client reading a line of a million costs that line.
class TMemoAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
public:
    explicit TMemoAccessible(TMemo *memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.multiLine = true;
        state.selectableText = true;
        state.focusable = true;
        return state;
    }

    // The selection: at most one.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // Anchor and cursor equal means no selection. Otherwise the ends are ordered, so anchor 10
        // with cursor 4 gives 4 to 10.
        if (selectionIndex != 0 || Memo()->AnchorPosition() == Memo()->CursorPosition())
            return;
        *startOffset = static_cast<int>(std::min(Memo()->AnchorPosition(), Memo()->CursorPosition()));
        *endOffset = static_cast<int>(std::max(Memo()->AnchorPosition(), Memo()->CursorPosition()));
    }
    int selectionCount() const override { return Memo()->AnchorPosition() == Memo()->CursorPosition() ? 0 : 1; }
    // With one selection at most, adding one replaces it.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        // Collapses the selection to the caret, which stays where it is.
        if (selectionIndex == 0)
            Memo()->SetSelection(Memo()->CursorPosition(), Memo()->CursorPosition());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            Memo()->SetSelection(startOffset, endOffset);
    }

    int cursorPosition() const override { return static_cast<int>(Memo()->CursorPosition()); }
    void setCursorPosition(int position) override { Memo()->SetSelection(position, position); }

    QString text(int startOffset, int endOffset) const override
    {
        const QString &all = Memo()->toPlainText();
        // An end below zero or past the text means the end of the text; the start is clamped to 0
        // up to that end. For 5 characters, (3, -1) gives 3 to 5, and (7, 2) gives the empty span
        // 2 to 2.
        if (endOffset < 0 || endOffset > all.size())
            endOffset = static_cast<int>(all.size());
        startOffset = std::clamp(startOffset, 0, endOffset);
        // The full range returns the text itself rather than a slice.
        return startOffset == 0 && endOffset == all.size() ? all : all.sliced(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override
    {
        // The client's offset is turned into a position first, so -2 and -1 are handled before the
        // unit helper sees them.
        return SpanText(UnitBefore(*Memo(), Offset(offset), boundaryType), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override
    {
        return SpanText(UnitAfter(*Memo(), Offset(offset), boundaryType), startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override
    {
        return SpanText(UnitAt(*Memo(), Offset(offset), boundaryType), startOffset, endOffset);
    }
    int characterCount() const override { return static_cast<int>(Memo()->toPlainText().size()); }

    QRect characterRect(int offset) const override
    {
        const QRect local = Memo()->CharacterRect(offset);
        // A position that gives no rectangle returns a null rect rather than a mapped empty one.
        return local.isEmpty() ? QRect() : QRect(Memo()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = Memo()->mapFromGlobal(point);
        // Points on the frame or outside the content answer -1.
        if (!Memo()->contentsRect().contains(local))
            return -1;
        return static_cast<int>(Memo()->OffsetAt(local));
    }
    // Only the start is used to scroll.
    void scrollToSubstring(int startIndex, int) override { Memo()->ScrollTo(startIndex); }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        TTextSpan run;
        // The helper fills run with the extent over which these attributes hold, and that extent
        // is handed back to the client.
        QString attributes = TextAttributes(*Memo(), Offset(offset), run);
        *startOffset = static_cast<int>(run.Start);
        *endOffset = static_cast<int>(run.End);
        return attributes;
    }

    // All three edits go through Replace: a delete replaces the span with nothing, and an insert
    // replaces an empty span.
    void deleteText(int startOffset, int endOffset) override { Memo()->Replace(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString &text) override { Memo()->Replace(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        Memo()->Replace(startOffset, endOffset, text);
    }

private:
    TMemo *Memo() const { return static_cast<TMemo *>(widget()); }

    // An offset as a client gives it: -2 stands for the caret and -1 for the
    // text's end (IAccessible2's marks, which Qt's own interfaces read so
    // too); any other outside the text has no unit.
    qsizetype Offset(int offset) const
    {
        // Any other value is passed through unchanged, for the unit helpers to decide.
        if (offset == -2)
            return Memo()->CursorPosition();
        if (offset == -1)
            return Memo()->toPlainText().size();
        return offset;
    }

    QString SpanText(TTextSpan span, int *startOffset, int *endOffset) const
    {
        *startOffset = static_cast<int>(span.Start);
        *endOffset = static_cast<int>(span.End);
        // Even with no unit, the span's bounds are written back, and the text is empty.
        return span.IsNone() ? QString() : text(*startOffset, *endOffset);
    }
};

// The adapters, chosen by the object's type (a class derived from one of
// these gets its adapter too).
QAccessibleInterface *Factory(const QString &, QObject *object)
{
    // Types are tried in turn, and qobject_cast also accepts subclasses. Returning null leaves the
    // object to Qt's own adapters.
    if (auto *list = qobject_cast<TListBox *>(object))
        return new TListBoxAccessible(list);
    if (auto *memo = qobject_cast<TMemo *>(object))
        return new TMemoAccessible(memo);
    if (auto *button = qobject_cast<TSpeedButton *>(object))
        return new TSpeedButtonAccessible(button);
    if (qobject_cast<TForm1 *>(object) || qobject_cast<TForm2 *>(object))
        return new TWindowAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

}  // namespace

void InstallAccessibility()
{
    // The static flag keeps repeated calls from installing the factory again.
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(Factory);
        installed = true;
    }
}
