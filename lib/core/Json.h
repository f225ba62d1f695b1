#pragma once

// The JSON library of App: nlohmann-json. Use ordered_json where a format
// fixes the key order of what is written.
#include <nlohmann/json.hpp>

#include <QString>
#include <QVariant>

#include <optional>

namespace varnel {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }
// The JSON type of a value as the library names it ("string", "array", …).
inline QString jsonTypeName(const OrderedJson& v) { return QString::fromUtf8(v.type_name()); }

// A stored JSON text column: a non-empty string holding one JSON object,
// else nothing (null, another type, empty, not JSON, not an object).
inline std::optional<Json> jsonObjectFromText(const QVariant& value) {
    if (value.isNull() || value.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    Json j = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}
}  // namespace varnel
