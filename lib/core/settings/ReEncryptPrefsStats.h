#pragma once

#include <QString>

namespace varnel {

// What a re-encryption of the sensitive preferences did.
struct ReEncryptPrefsStats {
    int migrated = 0;
    int skipped = 0;

    QString toString() const {
        return QStringLiteral("ReEncryptPrefsStats(migrated=%1, skipped=%2)").arg(migrated).arg(skipped);
    }
    bool operator==(const ReEncryptPrefsStats& o) const { return migrated == o.migrated && skipped == o.skipped; }
};

}  // namespace varnel
