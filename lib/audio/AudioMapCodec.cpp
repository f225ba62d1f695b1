/*
 * Reads typed values out of variant maps by looking at the type a value was stored with, not at
 * what QVariant could convert it to, so the text "5" is refused as a number. Readers with a
 * fallback treat a missing or null entry as absent; the required ones let it fail the same type
 * check as a wrong value. All refusals end in wrongType, which throws.
 */
#include "audio/AudioMapCodec.h"

#include "audio/AudioMessageTypeError.h"

namespace varnel {

namespace {
// An invalid variant, which is what a missing key yields, is reported as "nothing": key "peak":
// expected a number, got nothing.
[[noreturn]] void wrongType(const QString& key, const char* expected, const QVariant& v) {
    throw AudioMessageTypeError(QStringLiteral("key \"%1\": expected %2, got %3")
                                    .arg(key, QLatin1String(expected),
                                         v.isValid() ? QString::fromLatin1(v.metaType().name())
                                                     : QStringLiteral("nothing")));
}
}  // namespace

// Bool is deliberately outside the list although QVariant would convert it, so true never passes
// for 1.
bool AudioMapCodec::isInteger(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool AudioMapCodec::isNumber(const QVariant& v) {
    const int id = v.metaType().id();
    return isInteger(v) || id == QMetaType::Double || id == QMetaType::Float;
}

double AudioMapCodec::number(const QVariantMap& map, const QString& key, double fallback) {
    auto it = map.constFind(key);
    if (it == map.constEnd() || it->isNull()) return fallback;
    if (!isNumber(*it)) wrongType(key, "a number", *it);
    return it->toDouble();
}

// value() returns an invalid variant for a missing key; that is no number type, so absence throws
// here without a check of its own.
double AudioMapCodec::requiredNumber(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (!isNumber(v)) wrongType(key, "a number", v);
    return v.toDouble();
}

qint64 AudioMapCodec::requiredInteger(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (!isInteger(v)) wrongType(key, "an int", v);
    return v.toLongLong();
}

int AudioMapCodec::integer(const QVariantMap& map, const QString& key, int fallback) {
    auto it = map.constFind(key);
    if (it == map.constEnd() || it->isNull()) return fallback;
    if (!isInteger(*it)) wrongType(key, "an int", *it);
    return it->toInt();
}

bool AudioMapCodec::boolean(const QVariantMap& map, const QString& key, bool fallback) {
    auto it = map.constFind(key);
    if (it == map.constEnd() || it->isNull()) return fallback;
    if (it->metaType().id() != QMetaType::Bool) wrongType(key, "a bool", *it);
    return it->toBool();
}

bool AudioMapCodec::requiredBoolean(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (v.metaType().id() != QMetaType::Bool) wrongType(key, "a bool", v);
    return v.toBool();
}

// The whole metatype is compared, so a QList<double> or a QVariantList is refused rather than
// converted element by element.
QList<float> AudioMapCodec::requiredFloats(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (v.metaType() != QMetaType::fromType<QList<float>>()) wrongType(key, "32-bit floats", v);
    return v.value<QList<float>>();
}

QVariantMap AudioMapCodec::requiredMap(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (v.metaType().id() != QMetaType::QVariantMap) wrongType(key, "a map", v);
    return v.toMap();
}

}  // namespace varnel
