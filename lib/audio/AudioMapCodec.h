#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace varnel {

// Reading typed values out of worker message maps. Numbers may arrive as any
// integer or floating type; a present key with the wrong type raises
// AudioMessageTypeError naming the key.
class AudioMapCodec {
public:
    static bool isNumber(const QVariant& v);
    static bool isInteger(const QVariant& v);

    // A number as a double; the fallback when the key is missing.
    static double number(const QVariantMap& map, const QString& key, double fallback);
    static double requiredNumber(const QVariantMap& map, const QString& key);
    static qint64 requiredInteger(const QVariantMap& map, const QString& key);
    static int integer(const QVariantMap& map, const QString& key, int fallback);
    static bool boolean(const QVariantMap& map, const QString& key, bool fallback);
    static bool requiredBoolean(const QVariantMap& map, const QString& key);
    static QList<float> requiredFloats(const QVariantMap& map, const QString& key);
    static QVariantMap requiredMap(const QVariantMap& map, const QString& key);

    // Sample arrays travel as QList<float>.
    static QVariant floats(const QList<float>& samples) { return QVariant::fromValue(samples); }
};

}  // namespace varnel
