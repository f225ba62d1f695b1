/*
 * Decodes base64 in two passes: the first checks the characters and the padding and reports the
 * position of the first fault, the second turns groups of four characters into bytes. The second
 * does no alphabet check of its own and relies on the first. Empty input passes both and gives an
 * empty array, not none.
 */
#include "runtime/ManifestBase64.h"

namespace varnel {

namespace {

int base64Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<QByteArray> base64Failure(QString* error, const QString& text) {
    if (error) *error = text;
    return std::nullopt;
}

}  // namespace

std::optional<QByteArray> ManifestBase64::decode(const QByteArray& text, QString* error) {
    const qsizetype n = text.size();
    qsizetype padding = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '=') {
            // Padding fits only in the last two places; in a text of 8 characters that is
            // positions 6 and 7.
            if (i < n - 2) return base64Failure(error, QStringLiteral("Invalid padding character (at character %1)").arg(i));
            ++padding;
            continue;
        }
        // A character after "=" makes that "=" the misplaced one, hence the position i - 1.
        if (padding > 0) return base64Failure(error, QStringLiteral("Invalid padding character (at character %1)").arg(i - 1));
        if (base64Sextet(c) < 0) {
            const QString shown = (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
                                      ? QStringLiteral(" '") + QChar::fromLatin1(c) + QStringLiteral("'")
                                      : QStringLiteral(" 0x%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
            return base64Failure(error, QStringLiteral("Invalid character%1 (at character %2)").arg(shown).arg(i));
        }
    }
    // Tested after the scan, so a bad character is reported ahead of a wrong length.
    if (n % 4 != 0) return base64Failure(error, QStringLiteral("Invalid length, must be multiple of four (at character %1)").arg(n));
    QByteArray out;
    out.reserve(n / 4 * 3);
    for (qsizetype i = 0; i < n; i += 4) {
        quint32 v = 0;
        int chars = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') break;
            // Packs 6 bits per character from the top of 24. "TWE=" has the values 19, 22 and 4,
            // which give 0x4D6100; three characters mean two bytes, 0x4D and 0x61.
            v |= static_cast<quint32>(base64Sextet(c)) << (18 - 6 * k);
            ++chars;
        }
        if (chars < 2) return base64Failure(error, QStringLiteral("Invalid padding character (at character %1)").arg(i + chars));
        out.append(static_cast<char>((v >> 16) & 0xff));
        if (chars > 2) out.append(static_cast<char>((v >> 8) & 0xff));
        if (chars > 3) out.append(static_cast<char>(v & 0xff));
    }
    return out;
}

}  // namespace varnel
