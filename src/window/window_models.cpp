/*
 * Implements the three read-only list models behind the window's lists: plain strings, language
 * rows and template rows. Each is flat, so rowCount is zero under any valid parent. data returns
 * an empty QVariant for a row out of range or a role it does not serve, using the shared bounds
 * check.
 */
#include "window/window_models.h"

#include <utility>

namespace zyq::app {

namespace {
// Rejects invalid indexes and rows outside 0..size-1; for example, row 3 of a three-row list
// fails.
bool valid(const QModelIndex& index, qsizetype size) {
    return index.isValid() && index.row() >= 0 && index.row() < size;
}
}  // namespace

StringListModel::StringListModel(QStringList rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

int StringListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant StringListModel::data(const QModelIndex& index, int role) const {
    if (!valid(index, rows_.size()) || role != Qt::DisplayRole) return {};
    return rows_[index.row()];
}

// Only Qt::DisplayRole is exposed, under the name that QML views read by default.
QHash<int, QByteArray> StringListModel::roleNames() const { return {{Qt::DisplayRole, "display"}}; }

LanguageItemModel::LanguageItemModel(QList<LanguageItem> rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

int LanguageItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant LanguageItemModel::data(const QModelIndex& index, int role) const {
    if (!valid(index, rows_.size())) return {};
    const auto& row = rows_[index.row()];
    switch (role) {
        case CodeRole: return row.code;
        // Display falls through to the name, so views that read the default role show the
        // language's name.
        case NameRole:
        case Qt::DisplayRole: return row.name;
        default: return {};
    }
}

// Qt::DisplayRole is served by data but not named here, so QML roles see only code and name.
QHash<int, QByteArray> LanguageItemModel::roleNames() const {
    return {{CodeRole, "code"}, {NameRole, "name"}};
}

TemplateItemModel::TemplateItemModel(QList<TemplateItem> rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

int TemplateItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant TemplateItemModel::data(const QModelIndex& index, int role) const {
    if (!valid(index, rows_.size())) return {};
    const auto& row = rows_[index.row()];
    switch (role) {
        case ShortcutRole: return row.shortcut;
        case ExpansionRole: return row.expansion;
        case EnabledRole: return row.enabled;
        default: return {};
    }
}

QHash<int, QByteArray> TemplateItemModel::roleNames() const {
    return {{ShortcutRole, "shortcut"}, {ExpansionRole, "expansion"}, {EnabledRole, "enabled"}};
}

}  // namespace zyq::app
