/*
 * Cuts an address at its last slash.
 */
#include "runtime/UrlText.h"

namespace varnel {

std::optional<QString> UrlText::directory(const QString& url) {
    if (url.isEmpty()) return std::nullopt;
    const qsizetype k = url.lastIndexOf(u'/');
    // Covers no slash (-1) and a leading one (0); "a/b" has k = 1 and gives "a".
    if (k < 1) return url;
    return url.left(k);
}

QString UrlText::fileName(const QString& url) {
    const qsizetype k = url.lastIndexOf(u'/');
    if (k < 0 || k == url.size() - 1) return url;
    return url.mid(k + 1);
}

}  // namespace varnel
