/*
 * Builds the English messages with a count. Each override hands its singular and plural noun to
 * one helper, which joins the number and the fitting form.
 */
#include "core/l10n/AppLocalizationsEn.h"

namespace varnel {

namespace {
// Only exactly 1 takes the singular; 0 and negative counts take the plural, as in "0 days" and "-1
// days".
QString counted(int count, const char* one, const char* other) {
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf8(count == 1 ? one : other);
}
}  // namespace

QString AppLocalizationsEn::daysCount(int count) const { return counted(count, "day", "days"); }
QString AppLocalizationsEn::errorCount(int count) const { return counted(count, "error", "errors"); }
QString AppLocalizationsEn::warningCount(int count) const { return counted(count, "warning", "warnings"); }
QString AppLocalizationsEn::termCount(int count) const { return counted(count, "term", "terms"); }
QString AppLocalizationsEn::wordCount(int count) const { return counted(count, "word", "words"); }

}  // namespace varnel
