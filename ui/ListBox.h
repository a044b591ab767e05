#pragma once

#include <QAbstractItemView>

// A list box: one row of fixed height per entry, single selection, no
// horizontal scrolling. It draws and measures only the rows in sight, so a
// list of a million entries shows, scrolls and changes at once (a QListView
// lays out every row whenever the list changes).
class TListBox : public QAbstractItemView {
    Q_OBJECT
public:
    TListBox(int rowHeight, QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

    // The first row in sight.
    int TopRow() const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    int RowCount() const;
    int RowsInSight() const;  // rows that fit wholly
    void ListChanged();

    int RowHeight_;
};
