#pragma once
// The row lists the window shows. A window list property is changed by handing the window a
// new model object (views rebuild their rows when the object changes); a model's rows are
// fixed once it is built.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace zyq::app {

// A row of `all_languages` and `filtered_languages`.
struct LanguageItem {
    QString code;  // recognition-language code, e.g. "ru-RU"
    QString name;  // display name
    friend bool operator==(const LanguageItem&, const LanguageItem&) = default;
};

// A row of `templates`.
struct TemplateItem {
    QString shortcut;
    QString expansion;  // the phrase the shortcut stands for
    bool enabled = false;
    friend bool operator==(const TemplateItem&, const TemplateItem&) = default;
};

// Plain strings, one per row. Role "display" (Qt::DisplayRole), the role that standard
// views such as ComboBox read by default.
class StringListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("set by the controller")
    Q_PROPERTY(int count READ count CONSTANT)

public:
    explicit StringListModel(QStringList rows = {}, QObject* parent = nullptr);

    int count() const { return int(rows_.size()); }
    const QStringList& rows() const { return rows_; }
    Q_INVOKABLE QString at(int row) const { return rows_.value(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList rows_;
};

// Roles "code" and "name".
class LanguageItemModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("set by the controller")
    Q_PROPERTY(int count READ count CONSTANT)

public:
    enum Role { CodeRole = Qt::UserRole + 1, NameRole };
    explicit LanguageItemModel(QList<LanguageItem> rows = {}, QObject* parent = nullptr);

    int count() const { return int(rows_.size()); }
    const QList<LanguageItem>& rows() const { return rows_; }
    Q_INVOKABLE QString code_at(int row) const { return rows_.value(row).code; }
    Q_INVOKABLE QString name_at(int row) const { return rows_.value(row).name; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<LanguageItem> rows_;
};

// Roles "shortcut", "expansion" and "enabled".
class TemplateItemModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("set by the controller")
    Q_PROPERTY(int count READ count CONSTANT)

public:
    enum Role { ShortcutRole = Qt::UserRole + 1, ExpansionRole, EnabledRole };
    explicit TemplateItemModel(QList<TemplateItem> rows = {}, QObject* parent = nullptr);

    int count() const { return int(rows_.size()); }
    const QList<TemplateItem>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<TemplateItem> rows_;
};

}  // namespace zyq::app
