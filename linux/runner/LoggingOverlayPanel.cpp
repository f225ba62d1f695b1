/*
 * Writes each panel call as one log line: the methods format their arguments, print adds the
 * prefix, and no state is kept between calls. Both methods that take a target share targetText, so
 * their lines read alike.
 */
#include "LoggingOverlayPanel.h"

#include "core/AppLog.h"

namespace varnel {

namespace {
void print(const QString& text) { AppLog::debugPrint(QStringLiteral("[overlay-panel] ") + text); }

// A 48 by 48 icon ends the text in "icon=48x48", a null image in "icon=none"; without a target the
// whole text is "nil".
QString targetText(const std::optional<TargetApp>& target) {
    if (!target) return QStringLiteral("nil");
    return target->nameForLog() + QStringLiteral(" (") + target->classForLog() + QStringLiteral(") icon=") +
           (target->icon.isNull() ? QStringLiteral("none")
                                  : QString::number(target->icon.width()) + u'x' + QString::number(target->icon.height()));
}
}  // namespace

void LoggingOverlayPanel::showOverlay(const QString& mode, const std::optional<TargetApp>& target) {
    print(QStringLiteral("showOverlay mode=") + mode + QStringLiteral(" target=") + targetText(target));
}

void LoggingOverlayPanel::hideOverlay() { print(QStringLiteral("hideOverlay")); }

void LoggingOverlayPanel::showProcessing() { print(QStringLiteral("showProcessing")); }

void LoggingOverlayPanel::updateTimer(qint64 seconds) { print(QStringLiteral("updateTimer ") + QString::number(seconds)); }

// Logs the number of levels, not their values: a list of 30 gives "updateWaveform 30 levels".
void LoggingOverlayPanel::updateWaveform(const QList<double>& levels) {
    print(QStringLiteral("updateWaveform ") + QString::number(levels.size()) + QStringLiteral(" levels"));
}

// A null image has no size to print and is logged as a cleared icon.
void LoggingOverlayPanel::updateModeIcon(const QImage& icon) {
    print(icon.isNull() ? QStringLiteral("updateModeIcon cleared")
                        : QStringLiteral("updateModeIcon ") + QString::number(icon.width()) + u'x' +
                              QString::number(icon.height()));
}

// Only the revision number is logged, so this line carries no transcript text.
void LoggingOverlayPanel::updateTranscript(const TranscriptPreviewUpdate& u) {
    print(QStringLiteral("updateTranscript revision=") + QString::number(u.revision));
}

void LoggingOverlayPanel::updateTargetApplication(const std::optional<TargetApp>& target) {
    print(QStringLiteral("updateTargetApplication ") + targetText(target));
}

}  // namespace varnel
