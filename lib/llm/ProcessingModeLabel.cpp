/*
 * Maps each mode to its label, either a pair of English and Russian texts given to pick or one
 * fixed text.
 */
#include "llm/ProcessingModeLabel.h"

#include "core/l10n/AppLocalizations.h"

namespace varnel {

QString ProcessingModeLabel::of(ProcessingMode mode, const AppLocalizations& l10n) {
    switch (mode) {
    case ProcessingMode::dictation:
        return l10n.pick(QStringLiteral("Dictation"), QStringLiteral("Диктовка"));
    case ProcessingMode::note:
        return l10n.pick(QStringLiteral("Note"), QStringLiteral("Заметка"));
    case ProcessingMode::message:
        return l10n.pick(QStringLiteral("Message"), QStringLiteral("Сообщение"));
    case ProcessingMode::planning:
        return l10n.pick(QStringLiteral("Planning"), QStringLiteral("Планирование"));
    // This label and the two meeting ones bypass l10n, so they do not change with the language.
    case ProcessingMode::rescore:
        return QStringLiteral("Rescore");
    case ProcessingMode::meetingSummaryMap:
        return QStringLiteral("Саммари части встречи");
    case ProcessingMode::meetingSummaryReduce:
        return QStringLiteral("Саммари встречи");
    }
    // Reached only by a value without a case above, such as a cast integer.
    return QStringLiteral("Dictation");
}

}  // namespace varnel
