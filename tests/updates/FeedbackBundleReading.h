#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>

namespace varnel::test {

// A ZIP bundle as outside tools read it: the entry names in archive order
// from `unzip -Z1`, each entry's bytes and compression method from Python's
// zipfile.
struct ReadBundle {
    QStringList order;
    std::map<QString, QByteArray> files;
    std::map<QString, int> methods;  // 8: deflated
    QString file(const QString& name) const;
    OrderedJson json(const QString& name) const;
};

ReadBundle readBundle(const QByteArray& zip);

}  // namespace varnel::test
