#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <optional>

namespace varnel {

class AppLocalizations;

// The texts of a model download on the onboarding's engines-and-models page.

// "1.0 MB/s" from 1048576 bytes per second, else "<n> KB/s".
QString formatDownloadSpeed(double bytesPerSecond, const AppLocalizations& l10n);
// Rounded to whole seconds (halves away from zero): "<s> s" below a minute,
// else "<m> min <s> s".
QString formatRemainingTime(double seconds, const AppLocalizations& l10n);
// "Downloading 42% • 1.5 MB/s • 1 min 3 s": the percent ("—" without a
// total), then the speed and the time left only while the speed is above 0.
QString downloadProgressLabel(qint64 received, qint64 total, double bytesPerSecond, const AppLocalizations& l10n);

enum class DownloadedModelKind { speech, language };
// The notice after a download the page started: none for success.
std::optional<QString> downloadOutcomeText(DownloadOutcome outcome, DownloadedModelKind kind, const AppLocalizations& l10n);

}  // namespace varnel
