/*
 * Counts the outcomes of one re-encryption pass as a plain value with two counters, both starting
 * at zero, which can be compared and turned into text for output.
 */
#pragma once

#include "core/text/TextForm.h"

#include <QString>

namespace varnel {

// What a re-encryption of the sensitive preferences did.
struct ReEncryptPrefsStats {
    int migrated = 0;
    int skipped = 0;

    QString toString() const {
        return TextForm(QStringLiteral("ReEncryptPrefsStats"))
            .field(QStringLiteral("migrated"), migrated)
            .field(QStringLiteral("skipped"), skipped)
            .toString();
    }
    // Equal only when both counters match, so 2 migrated with 1 skipped differs from 1 migrated
    // with 2 skipped.
    bool operator==(const ReEncryptPrefsStats& o) const { return migrated == o.migrated && skipped == o.skipped; }
};

}  // namespace varnel
