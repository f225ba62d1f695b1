/*
 * Finds links in two stages: a broad pattern proposes candidates, and stricter code then decides.
 * detect() passes each candidate through trimLinkCandidate(), which cuts surrounding punctuation,
 * and then through parse(), which checks scheme, host and port and builds the canonical URL. Last,
 * the characters before the trimmed span are checked in the full text. Positions are UTF-16
 * offsets, first within the candidate and then shifted to the text.
 */
#include "updates/LinkDetector.h"

#include "updates/DomainValidator.h"

#include <optional>

namespace varnel {

namespace {
// Capture 1 is the candidate; the character before it is consumed outside the capture. The first
// branch takes a scheme and what follows up to white space, a quote or an angle bracket. The
// second needs at least one dot, then allows a port of up to five digits and a tail from "/", "?"
// or "#".
const QString kLinkPattern = QStringLiteral(
    R"((?:^|[^A-Za-z0-9@_-])([A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s<>"']+|\.?(?:[^\s<>"'@,;:\/?#\(\)\[\]\{\}]+\.)+[^\s<>"'@,;:\/?#\(\)\[\]\{\}]+(?::\d{1,5})?(?:[/?#][^\s<>"']*)?))");

bool isLinkDelimiter(char16_t c) {
    return c <= 0x20 || c == u'"' || c == u'\'' || c == u'(' || c == u'<' || c == u'[' || c == u'{';
}

bool isLinkLeadingJunk(char16_t c) {
    return c == u'"' || c == u'\'' || c == u'(' || c == u'.' || c == u'<' || c == u'[' || c == u'{' || c == 0xAB ||
           c == 0x201C;
}

bool isLinkTrailingJunk(char16_t c) {
    switch (c) {
    case u'!': case u')': case u',': case u'.': case u':': case u';': case u'?': case u']': case u'}':
    case 0xBB: case 0x200B: case 0x201D: case 0xFEFF:
        return true;
    default:
        return false;
    }
}

bool isDottedIpv4(const QString& host) {
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3) return false;
        for (QChar c : part) {
            if (!DetectorPattern::isDigit(c.unicode())) return false;
        }
        if (part.toInt() > 255) return false;
    }
    return true;
}

struct LinkSpan {
    qsizetype start;
    qsizetype end;
};

// The part of a candidate that can be a link, positions within it.
std::optional<LinkSpan> trimLinkCandidate(const QString& c) {
    // With a scheme the start stays fixed and only the end is trimmed; without one both sides may
    // move.
    const qsizetype schemeAt = c.indexOf(QStringLiteral("://"));
    const bool hasScheme = schemeAt >= 0;
    qsizetype start = 0;
    qsizetype end = c.size();
    if (!hasScheme) {
        while (start < end && isLinkLeadingJunk(c.at(start).unicode())) ++start;
        // The start moves past the last character before the first dot that cannot belong to a
        // word, so "foo=bar.com" leaves "bar.com".
        const qsizetype dot = c.indexOf(u'.', start);
        if (dot >= 0) {
            for (qsizetype i = start; i < dot; ++i) {
                if (!LinkDetector::isWordLike(c.at(i).unicode())) start = i + 1;
            }
        }
        // Without a scheme, a query or fragment counts only after a path: "example.com?x=1" and
        // "example.com#top" both shrink to "example.com", but "example.com/a?x=1" stays whole.
        for (qsizetype i = start; i < end; ++i) {
            const QChar ch = c.at(i);
            if (ch == u'#' || ch == u'/') break;
            if (ch == u'?') {
                end = i;
                break;
            }
        }
        for (qsizetype i = start; i < end; ++i) {
            const QChar ch = c.at(i);
            if (ch == u'/') break;
            if (ch == u'#') {
                end = i;
                break;
            }
        }
    }
    const qsizetype authority = hasScheme ? schemeAt + 3 : start;
    while (end > start && isLinkTrailingJunk(c.at(end - 1).unicode())) {
        if (c.at(end - 1) == u'?') {
            const qsizetype slash = c.indexOf(u'/', authority);
            if (slash >= 0 && slash < end - 1) break;
        }
        --end;
    }
    if (start >= end || c.at(start) == u'/') return std::nullopt;
    return LinkSpan{start, end};
}
}  // namespace

LinkDetector::LinkDetector(std::shared_ptr<const DomainValidator> validator, Options options)
    : validator_(std::move(validator)), options_(std::move(options)), pattern_(kLinkPattern) {}

bool LinkDetector::isWordLike(char16_t c) {
    if (c < 0x80) return DetectorPattern::isAsciiLetter(c) || DetectorPattern::isDigit(c) || c == u'-';
    // The test sees single UTF-16 units, so half of a surrogate pair cannot be classified. As
    // neither half counts as a word character, an emoji directly before a link does not block it.
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    switch (c) {
    case 0xAB: case 0xBB: case 0x200B: case 0x2018: case 0x201C: case 0x201D: case 0x2030: case 0xFEFF:
        return false;
    default:
        return true;
    }
}

std::optional<QString> LinkDetector::parse(const QString& text, const DomainValidator& validator,
                                           const Options& options) {
    static const QRegularExpression schemeShape(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*$"));
    const qsizetype schemeAt = text.indexOf(QStringLiteral("://"));
    const bool hasScheme = schemeAt >= 0;
    QString scheme = options.defaultScheme;
    qsizetype from = 0;
    if (hasScheme) {
        scheme = text.left(schemeAt).toLower();
        // The scheme is already in lower case here, so the entries of allowedSchemes must be in
        // lower case to match.
        if (!schemeShape.match(scheme).hasMatch() || !options.allowedSchemes.contains(scheme)) return std::nullopt;
        from = schemeAt + 3;
    }
    qsizetype to = from;
    while (to < text.size() && text.at(to) != u'#' && text.at(to) != u'/' && text.at(to) != u'?') ++to;
    const QString authority = text.mid(from, to - from);
    if (authority.isEmpty() || (!hasScheme && authority.contains(u'@'))) return std::nullopt;

    QString userInfo;
    QString hostPart = authority;
    const qsizetype at = authority.indexOf(u'@');
    // The user part is split off before the port is sought, so the colon in "user:pw@host" is not
    // read as a port separator. An "@" at either end of the authority does not split it and stays
    // in the host text.
    if (at > 0 && at < authority.size() - 1) {
        userInfo = authority.left(at);
        hostPart = authority.mid(at + 1);
    }
    QString host = hostPart;
    std::optional<int> port;
    // The first colon ends the host, so a bracketed IPv6 address yields none: "[::1]" gives the
    // port text ":1]", which is not all digits.
    const qsizetype colon = hostPart.indexOf(u':');
    if (colon >= 0) {
        host = hostPart.left(colon);
        QString digits = hostPart.mid(colon + 1);
        if (host.isEmpty() || digits.isEmpty()) return std::nullopt;
        for (QChar c : digits) {
            if (!DetectorPattern::isDigit(c.unicode())) return std::nullopt;
        }
        while (digits.size() > 1 && digits.startsWith(u'0')) digits.remove(0, 1);
        // Leading zeros are gone by now, so "0000080" is port 80. More than five remaining digits
        // count as 0 and are refused with it, which also keeps toInt() within range.
        const int value = digits.size() <= 5 ? digits.toInt() : 0;
        if (value < 1 || value > 65535) return std::nullopt;
        port = value;
    }
    host = host.toLower();
    if (host.endsWith(u'.')) host.chop(1);
    if (!(hasScheme && isDottedIpv4(host))) {
        const HostAnalysis a = validator.analyze(host);
        if (!a.syntaxValid || !a.knownSuffix || a.localName) return std::nullopt;
        host = a.asciiHost;
    }
    QString url = scheme + QStringLiteral("://");
    if (!userInfo.isEmpty()) url += userInfo + u'@';
    url += host;
    if (port) url += u':' + QString::number(*port);
    // From the first "/", "?" or "#" on, the text is copied unchanged, case included.
    return url + text.mid(to);
}

QList<DataDetectorMatch> LinkDetector::detect(const QString& text) const {
    QList<DataDetectorMatch> found;
    pattern_.forEach(text, [&](const QRegularExpressionMatch& m) {
        if (!m.hasCaptured(1)) return;
        const qsizetype at = m.capturedStart(1);
        const auto span = trimLinkCandidate(text.mid(at, m.capturedLength(1)));
        if (!span) return;
        const qsizetype start = at + span->start;
        const qsizetype end = at + span->end;
        const QString spanText = text.mid(start, end - start);
        const auto url = parse(spanText, *validator_, options_);
        if (!url) return;
        if (start >= 3 && QStringView(text).mid(start - 3, 3) == u"://") {
            if (start < 4 || !isLinkDelimiter(text.at(start - 4).unicode())) return;
        }
        if (start > 0) {
            const char16_t before = text.at(start - 1).unicode();
            if (before == u'@' || isWordLike(before)) return;
        }
        found.append({DataDetectorType::link(), start, end, spanText, *url, QUrl(*url)});
    });
    return found;
}

}  // namespace varnel
