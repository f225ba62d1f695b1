#pragma once

#include "updates/HostAnalysis.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace varnel {

// Decides whether a name is a plausible public host: syntax, a known
// top-level domain, no local-network name and, for addresses, a
// registrable domain. Immutable; safe from any thread.
class DomainValidator {
public:
    // Over the built-in suffix table.
    DomainValidator();
    // Over the given rules ("uk", "co.uk", ...); for tests.
    explicit DomainValidator(const QStringList& rules);

    static std::shared_ptr<const DomainValidator> shared();

    HostAnalysis analyze(const QString& host) const;
    std::optional<QString> registrableDomain(const QString& host) const;
    // The label count of the longest matching rule; none without an entry
    // for the last label.
    std::optional<int> publicSuffixLength(const QStringList& labels) const;
    // The host in lower-case ASCII ("xn--" labels for the others).
    static QString asciiForm(const QString& host);

private:
    void addRule(const QString& rule);

    QHash<QString, QList<QStringList>> table_;
};

}  // namespace varnel
