/*
 * Typed reads from a QVariantMap that check the stored type before converting, since QVariant
 * itself would turn a string such as "5" into a number. integer builds on number, so it accepts
 * and rejects the same types.
 */
#include "stt/TuningValues.h"

#include <QMetaType>
#include <QStringList>
#include <climits>
#include <cmath>

namespace varnel::tuning {

std::optional<double> number(const QVariantMap& tuning, const QString& key) {
    const auto it = tuning.constFind(key);
    if (it == tuning.constEnd()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double v = it->toDouble();
        // NaN and infinity count as no value, which also keeps them out of the truncation in
        // integer.
        if (std::isfinite(v)) return v;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<int> integer(const QVariantMap& tuning, const QString& key) {
    const auto v = number(tuning, key);
    if (!v) return std::nullopt;
    // -2.7 becomes -2. The range is tested before the cast because converting an out-of-range
    // double to int is undefined.
    const double t = std::trunc(*v);
    if (t < double(INT_MIN) || t > double(INT_MAX)) return std::nullopt;
    return int(t);
}

std::optional<bool> boolean(const QVariantMap& tuning, const QString& key) {
    const auto it = tuning.constFind(key);
    if (it == tuning.constEnd() || it->typeId() != QMetaType::Bool) return std::nullopt;
    return it->toBool();
}

std::optional<QString> text(const QVariantMap& tuning, const QString& key) {
    const auto it = tuning.constFind(key);
    if (it == tuning.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

QString describe(const QVariantMap& tuning) {
    QStringList parts;
    // QVariantMap iterates in key order, so the same settings print the same line however they
    // were inserted.
    for (auto it = tuning.constBegin(); it != tuning.constEnd(); ++it) {
        parts << it.key() + QLatin1Char('=') + it.value().toString();
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace varnel::tuning
