#pragma once

#include "core/SiteList.h"

#include <QAbstractListModel>

#include <string>
#include <string_view>

// Shows a TSiteList in a list view: one row per entry, decoded for display
// only when a row is drawn. Every change to the list goes through here so
// that the view hears of it.
class TSiteListModel : public QAbstractListModel {
    Q_OBJECT
public:
    TSiteListModel(TSiteList &list, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void Add(std::string_view text);
    void DeleteSelected();
    void Clear();
    // Replaces the list with the file's; on failure the list stays as it was.
    void LoadFromFile(const std::string &fileName);

    static constexpr int RowHeight = 16;

private:
    TSiteList &List_;
};
