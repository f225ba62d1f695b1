#pragma once

// The JSON library of App: nlohmann-json. Use ordered_json where a format
// fixes the key order of what is written.
#include <nlohmann/json.hpp>

#include <QString>

namespace varnel {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }
}  // namespace varnel
