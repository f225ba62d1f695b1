#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

namespace varnel {

// Reading an engine's tuning keys: an absent key, or a value of the wrong
// kind, gives none (the engine keeps its default). Numbers may be integer
// or real; integers are truncated toward zero.
namespace tuning {

std::optional<double> number(const QVariantMap& tuning, const QString& key);
std::optional<int> integer(const QVariantMap& tuning, const QString& key);
std::optional<bool> boolean(const QVariantMap& tuning, const QString& key);
std::optional<QString> text(const QVariantMap& tuning, const QString& key);
// "key=value, key=value" in the map's order, for init lines.
QString describe(const QVariantMap& tuning);

}  // namespace tuning
}  // namespace varnel
