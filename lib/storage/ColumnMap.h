#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace varnel {

// Column name to value, in insertion order: the order of a statement's
// columns, and of a row as SQLite returns it. A null QVariant is SQL NULL.
// Names come only from the code's constants, never from outside input.
class ColumnMap {
public:
    ColumnMap() = default;
    ColumnMap(std::initializer_list<QPair<QString, QVariant>> values) : entries_(values) {}

    void set(const QString& name, const QVariant& value) {
        for (auto& e : entries_) {
            if (e.first == name) {
                e.second = value;
                return;
            }
        }
        entries_.append({name, value});
    }
    bool contains(const QString& name) const {
        for (const auto& e : entries_)
            if (e.first == name) return true;
        return false;
    }
    // The value, or a null QVariant when the column is absent.
    QVariant value(const QString& name) const {
        for (const auto& e : entries_)
            if (e.first == name) return e.second;
        return QVariant();
    }
    bool isNull(const QString& name) const { return value(name).isNull(); }
    QStringList names() const {
        QStringList out;
        for (const auto& e : entries_) out << e.first;
        return out;
    }
    QVariantList values() const {
        QVariantList out;
        for (const auto& e : entries_) out << e.second;
        return out;
    }
    int size() const { return static_cast<int>(entries_.size()); }
    bool isEmpty() const { return entries_.isEmpty(); }
    const QList<QPair<QString, QVariant>>& entries() const { return entries_; }

private:
    QList<QPair<QString, QVariant>> entries_;
};

using SqlRows = QList<ColumnMap>;

// A row whose "encrypted" column is the integer 1 holds its texts sealed.
inline bool stampedEncrypted(const ColumnMap& row) {
    const QVariant v = row.value(QStringLiteral("encrypted"));
    return !v.isNull() && v.typeId() == QMetaType::LongLong && v.toLongLong() == 1;
}

}  // namespace varnel
