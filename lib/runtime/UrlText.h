#pragma once

#include <QString>
#include <optional>

namespace varnel {

// Pieces of download addresses, taken as plain text (no URL parsing).
class UrlText {
public:
    // The text before the last "/"; the whole text when its only "/" is the
    // first character or it has none; none for an empty text. Gives the base
    // address of a document from its own address.
    static std::optional<QString> directory(const QString& url);
    // The text after the last "/"; the whole text when it has no "/" or ends
    // with one.
    static QString fileName(const QString& url);
};

inline std::optional<QString> urlDirectory(const QString& url) { return UrlText::directory(url); }
inline QString urlFileName(const QString& url) { return UrlText::fileName(url); }

}  // namespace varnel
