/*
 * Builds the Russian messages with a count; each override passes three noun forms to one helper,
 * which chooses by the last digits of the number.
 */
#include "core/l10n/AppLocalizationsRu.h"

#include <cstdlib>

namespace varnel {

namespace {

// Russian plural categories for integers: one, few, many.
QString counted(int count, const char* one, const char* few, const char* many) {
    // The sign is dropped only for choosing the noun; the text below still prints the original
    // count.
    const int n = std::abs(count);
    const int mod10 = n % 10;
    const int mod100 = n % 100;
    // The default form, left in place for 0, for last digits 5 to 9, and for 11 to 14.
    const char* noun = many;
    // The teens are the exception to the last-digit rule: 21 gives "21 день" but 11 gives "11
    // дней"; likewise 22 gives "22 дня" but 12 gives "12 дней".
    if (mod10 == 1 && mod100 != 11) noun = one;
    else if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) noun = few;
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf8(noun);
}

}  // namespace

QString AppLocalizationsRu::daysCount(int count) const { return counted(count, "день", "дня", "дней"); }
QString AppLocalizationsRu::errorCount(int count) const { return counted(count, "ошибка", "ошибки", "ошибок"); }
QString AppLocalizationsRu::warningCount(int count) const {
    return counted(count, "предупреждение", "предупреждения", "предупреждений");
}
QString AppLocalizationsRu::termCount(int count) const { return counted(count, "термин", "термина", "терминов"); }
QString AppLocalizationsRu::wordCount(int count) const { return counted(count, "слово", "слова", "слов"); }

}  // namespace varnel
