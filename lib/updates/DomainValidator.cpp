/*
 * Judges host names by their syntax and by a table of suffix rules grouped under the last label.
 * analyze first brings the host into ASCII form, stops if the syntax fails, and only then looks up
 * the suffix and the registrable domain.
 */
#include "updates/DomainValidator.h"

#include "updates/PublicSuffixTable.h"
#include "updates/Punycode.h"

namespace varnel {

namespace {
// Expects the output of asciiForm, since upper-case letters are refused here. A host needs at
// least one dot, and "a..b" fails on its empty middle label.
bool hostSyntaxValid(const QString& ascii) {
    if (ascii.size() > 253 || !ascii.contains(u'.')) return false;
    for (const QString& label : ascii.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-')) return false;
        for (QChar c : label) {
            const char16_t u = c.unicode();
            if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')) return false;
        }
    }
    return true;
}

QString hostWithoutTrailingDot(QString host) {
    if (host.endsWith(u'.')) host.chop(1);
    return host;
}
}  // namespace

DomainValidator::DomainValidator() {
    for (const char* rule : PublicSuffixTable::rules()) addRule(QString::fromLatin1(rule));
}

DomainValidator::DomainValidator(const QStringList& rules) {
    for (const QString& rule : rules) addRule(rule);
}

std::shared_ptr<const DomainValidator> DomainValidator::shared() {
    // Built on the first call and then shared, so the built-in rules are loaded into this instance
    // once.
    static const auto validator = std::make_shared<const DomainValidator>();
    return validator;
}

void DomainValidator::addRule(const QString& rule) {
    const QStringList labels = rule.split(u'.');
    // The rule "co.uk" is stored as the labels "co" and "uk" under "uk", so a lookup compares only
    // rules with the same last label.
    table_[labels.last()].append(labels);
}

QString DomainValidator::asciiForm(const QString& host) {
    QString lower = host.toLower();
    for (QChar& c : lower) {
        // The ideographic, full-width and half-width full stops also separate labels, and must
        // become "." before the split.
        if (c == QChar(0x3002) || c == QChar(0xFF0E) || c == QChar(0xFF61)) c = u'.';
    }
    QStringList labels = hostWithoutTrailingDot(lower).split(u'.');
    for (QString& label : labels) {
        const bool ascii = std::all_of(label.cbegin(), label.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) continue;
        // A label the encoder cannot take stays as it is and fails the syntax.
        if (const auto encoded = Punycode::encode(label)) label = QStringLiteral("xn--") + *encoded;
    }
    return labels.join(u'.');
}

std::optional<int> DomainValidator::publicSuffixLength(const QStringList& labels) const {
    if (labels.isEmpty()) return std::nullopt;
    const auto entry = table_.constFind(labels.last());
    if (entry == table_.cend()) return std::nullopt;
    // Remains 0 when the last label has rules but none of them matches, unlike the empty result
    // for a last label that is not in the table.
    int best = 0;
    for (const QStringList& rule : *entry) {
        // Skipping rules longer than the host also keeps the iterator arithmetic of the comparison
        // below within the list.
        if (rule.size() > labels.size() || rule.size() <= best) continue;
        if (std::equal(rule.cbegin(), rule.cend(), labels.cend() - rule.size())) best = static_cast<int>(rule.size());
    }
    return best;
}

std::optional<QString> DomainValidator::registrableDomain(const QString& host) const {
    const QStringList labels = hostWithoutTrailingDot(host.toLower()).split(u'.');
    if (labels.size() < 2) return std::nullopt;
    const auto suffix = publicSuffixLength(labels);
    // A host that is itself a suffix, such as "co.uk" under that rule, has no label left to
    // register.
    if (!suffix || *suffix >= labels.size()) return std::nullopt;
    // For "mail.example.co.uk" with a suffix of 2, mid(4 - 2 - 1) starts at index 1 and gives
    // "example.co.uk".
    return labels.mid(labels.size() - *suffix - 1).join(u'.');
}

HostAnalysis DomainValidator::analyze(const QString& host) const {
    HostAnalysis a;
    a.asciiHost = asciiForm(host);
    a.syntaxValid = hostSyntaxValid(a.asciiHost);
    if (!a.syntaxValid) return a;
    const QStringList labels = a.asciiHost.split(u'.');
    const QString& last = labels.last();
    a.localName = last == u"local" || last == u"internal" || last == u"localhost";
    a.knownSuffix = publicSuffixLength(labels).has_value();
    a.registrable = registrableDomain(a.asciiHost).has_value();
    return a;
}

}  // namespace varnel
