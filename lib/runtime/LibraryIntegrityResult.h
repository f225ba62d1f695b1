#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// The integrity status of one library file, for the path exactly as asked.
struct LibraryIntegrityResult {
    QString path;
    LibraryIntegrityStatus status = LibraryIntegrityStatus::skippedUnknown;

    bool isFailure() const {
        return status == LibraryIntegrityStatus::failedMissing || status == LibraryIntegrityStatus::failedMismatch ||
               status == LibraryIntegrityStatus::failedIoError;
    }
};

}  // namespace varnel
