/*
 * Builds the progress line and the closing notice of a download in the interface's language.
 * downloadProgressLabel() joins the outputs of the two formatters above it and leaves out the
 * parts it has no figures for.
 */
#include "screens/onboarding/DownloadProgressText.h"

#include "core/l10n/AppLocalizations.h"
#include "core/text/TextFormat.h"

#include <algorithm>
#include <cmath>

namespace varnel {

using namespace Qt::StringLiterals;

QString formatDownloadSpeed(double bytesPerSecond, const AppLocalizations& l10n) {
    // Units are powers of two: 1572864 gives "1.5 MB/s" and 524288 gives "512 KB/s".
    if (bytesPerSecond >= 1048576.0) return formatFixed(bytesPerSecond / 1048576.0, 1) + l10n.pick(u" MB/s"_s, u" МБ/с"_s);
    return formatFixed(bytesPerSecond / 1024.0, 0) + l10n.pick(u" KB/s"_s, u" КБ/с"_s);
}

QString formatRemainingTime(double seconds, const AppLocalizations& l10n) {
    // Rounding comes before the choice of form, so 59.6 reads "1 min 0 s" and not "60 s". Minutes
    // are not folded into hours: 3725 gives "62 min 5 s".
    const qint64 whole = qint64(std::round(seconds));
    if (whole < 60) return QString::number(whole) + l10n.pick(u" s"_s, u" с"_s);
    return QString::number(whole / 60) + l10n.pick(u" min "_s, u" мин "_s) + QString::number(whole % 60) +
           l10n.pick(u" s"_s, u" с"_s);
}

QString downloadProgressLabel(qint64 received, qint64 total, double bytesPerSecond, const AppLocalizations& l10n) {
    QString percent = u"—"_s;
    if (total >= 1) {
        const double fraction = std::clamp(double(received) / double(total), 0.0, 1.0);
        percent = formatFixed(fraction * 100.0, 0) + u'%';
    }
    QString label = l10n.pick(u"Downloading "_s, u"Загрузка "_s) + percent;
    // This test also guards the division by the speed. With 42 of 100 MB received at 1.5 MB/s, 58
    // / 1.5 rounds to "39 s"; an unknown total of 0 shows no time.
    if (bytesPerSecond > 0) {
        label += u" • "_s + formatDownloadSpeed(bytesPerSecond, l10n);
        if (received < total) label += u" • "_s + formatRemainingTime(double(total - received) / bytesPerSecond, l10n);
    }
    return label;
}

std::optional<QString> downloadOutcomeText(DownloadOutcome outcome, DownloadedModelKind kind, const AppLocalizations& l10n) {
    switch (outcome) {
    case DownloadOutcome::success: return std::nullopt;
    case DownloadOutcome::cancelled:
        return l10n.pick(u"Download cancelled. The partial file was kept — you can resume later."_s,
                         u"Загрузка отменена. Частичный файл сохранён — можно докачать позже."_s);
    // Failure leaves the switch for the shared wording below, the only text that depends on the
    // kind.
    case DownloadOutcome::failed: break;
    }
    const bool speech = kind == DownloadedModelKind::speech;
    return l10n.pick(u"Couldn't download "_s + (speech ? u"model"_s : u"LLM model"_s) + u". Check your connection and try again."_s,
                     u"Не удалось скачать "_s + (speech ? u"модель"_s : u"LLM-модель"_s) +
                         u". Проверьте подключение и попробуйте снова."_s);
}

}  // namespace varnel
