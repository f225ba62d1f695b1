#include "updates/EmailDetector.h"

#include "updates/DomainValidator.h"

namespace varnel {

namespace {
// A run of the address class ends only where the class does, so starting
// inside a run can never match where its start did not: the look-behind
// keeps the scan to one attempt per run, and the possessive runs keep it
// from backtracking into a long one.
const QString kEmailPattern = QStringLiteral(
    R"((?<![^\s<>"'(),;:@])[^\s<>"'(),;:@]++@[^\s<>"'(),;:@]+\.[^\s<>"'(),;:@]+)");

bool isEmailDelimiter(char16_t c) {
    return c <= 0x20 || c == u'"' || c == u'\'' || c == u'(' || c == u'<' || c == u'[' || c == u'{';
}

bool isEmailTrailingJunk(QChar c) {
    return c == u'!' || c == u',' || c == u'.' || c == u':' || c == u';' || c == u'?';
}

bool emailLocalPartValid(const QString& local) {
    if (local.isEmpty() || local.size() > 64 || local.startsWith(u'.') || local.endsWith(u'.') ||
        local.contains(QStringLiteral(".."))) {
        return false;
    }
    static const QString kRefused = QStringLiteral("\"(),:;<>@[\\]");
    for (QChar c : local) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F || kRefused.contains(c)) return false;
    }
    return true;
}
}  // namespace

EmailDetector::EmailDetector(std::shared_ptr<const DomainValidator> validator)
    : validator_(std::move(validator)), pattern_(kEmailPattern) {}

QList<DataDetectorMatch> EmailDetector::detect(const QString& text) const {
    QList<DataDetectorMatch> found;
    // Delimiters and "://" marks are known up to here: the last of each
    // before it (the start of a mark), so that each character is read once.
    qsizetype scanned = 0;
    qsizetype lastDelimiter = -1;
    qsizetype lastMark = -1;
    pattern_.forEach(text, [&](const QRegularExpressionMatch& m) {
        const qsizetype start = m.capturedStart(0);
        QString candidate = text.mid(start, m.capturedLength(0));
        while (!candidate.isEmpty() && isEmailTrailingJunk(candidate.back())) candidate.chop(1);
        if (candidate.isEmpty() || candidate.startsWith(u'/')) return;
        for (; scanned < start; ++scanned) {
            if (isEmailDelimiter(text.at(scanned).unicode())) lastDelimiter = scanned;
            if (scanned >= 2 && QStringView(text).mid(scanned - 2, 3) == u"://") lastMark = scanned - 2;
        }
        if (lastMark > lastDelimiter) return;
        const qsizetype at = candidate.indexOf(u'@');
        const QString local = candidate.left(at);
        QString domain = candidate.mid(at + 1).toLower();
        if (domain.endsWith(u'.')) domain.chop(1);
        if (domain.isEmpty() || !emailLocalPartValid(local)) return;
        const HostAnalysis a = validator_->analyze(domain);
        if (!a.syntaxValid || !a.knownSuffix || a.localName || !a.registrable) return;
        const QString normalized = local + u'@' + a.asciiHost;
        found.append({DataDetectorType::emailAddress(), start, start + candidate.size(), candidate, normalized,
                      normalized});
    });
    return found;
}

}  // namespace varnel
