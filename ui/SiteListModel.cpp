#include "ui/SiteListModel.h"

#include "ui/DisplayText.h"

#include <utility>

TSiteListModel::TSiteListModel(TSiteList &list, QObject *parent) : QAbstractListModel(parent), List_(list) {}

int TSiteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : List_.Count();
}

QVariant TSiteListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= List_.Count())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return ToDisplay(List_.Get(index.row()));
    default:
        return {};
    }
}

void TSiteListModel::Add(std::string_view text)
{
    const int row = List_.Count();
    // Check first, so that the view never hears of a row that does not come.
    TSiteList::CheckEntry(text);
    beginInsertRows({}, row, row);
    List_.Add(text);
    endInsertRows();
}

void TSiteListModel::DeleteSelected()
{
    const int row = List_.SelectedIndex();
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    // A view drops its selection of the row as it goes, which may have reset
    // the list's; the row chosen is still the one to delete.
    List_.SetSelectedIndex(row);
    List_.DeleteSelected();
    endRemoveRows();
}

void TSiteListModel::Clear()
{
    beginResetModel();
    List_.Clear();
    endResetModel();
}

void TSiteListModel::LoadFromFile(const std::string &fileName)
{
    TSiteList loaded;
    loaded.LoadFromFile(fileName);
    beginResetModel();
    List_ = std::move(loaded);
    endResetModel();
}
