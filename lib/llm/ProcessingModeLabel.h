#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

class AppLocalizations;

// The text screens show for a processing mode, in the interface language.
class ProcessingModeLabel {
public:
    static QString of(ProcessingMode mode, const AppLocalizations& l10n);
};

}  // namespace varnel
