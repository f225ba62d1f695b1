/*
 * Turns the language model's state into one coloured status line. Facts::of() takes a snapshot
 * from the coordinator, describe() maps it to text, colour and tooltip without touching a widget,
 * and the constructor hands these to StatusDotLine.
 */
#include "screens/home/LlmStatusLine.h"

#include "llm/LlmCoordinator.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

namespace varnel {

LlmStatusLine::Facts LlmStatusLine::Facts::of(const LlmCoordinator& c) {
    // Filled by position, so the order must match the fields of Facts; two swapped flags would
    // still compile.
    return {c.enabled(), c.idleUnloaded(), c.isReady(), c.isInitializing(), c.modelDisplayName()};
}

LlmStatusLine::Look LlmStatusLine::describe(const Facts& f, bool ru) {
    Look look;
    // The first match wins: idleUnloaded hides isReady, and isReady hides isInitializing.
    if (!f.enabled) {
        look = {ru ? QStringLiteral("LLM: отключена") : QStringLiteral("LLM: disabled"), kit::tertiaryText(), {}};
    } else if (f.idleUnloaded) {
        look = {ru ? QStringLiteral("LLM: выгружена (idle)") : QStringLiteral("LLM: unloaded (idle)"), kit::rgb(0xFF9800), {}};
    } else if (f.isReady) {
        look = {ru ? QStringLiteral("LLM: загружена") : QStringLiteral("LLM: loaded"), kit::rgb(0x4CAF50), {}};
    } else if (!f.isInitializing) {
        look = {ru ? QStringLiteral("LLM: не загружена") : QStringLiteral("LLM: not loaded"), kit::tertiaryText(), {}};
    } else {
        look = {ru ? QStringLiteral("LLM: загрузка...") : QStringLiteral("LLM: loading..."), kit::rgb(0x2196F3), {}};
    }
    // A disabled model reads "LLM: disabled" even while it is still in memory.
    if (f.enabled && f.modelDisplayName && (f.isReady || f.isInitializing)) {
        const QString& name = *f.modelDisplayName;
        const qsizetype dash = name.indexOf(u'-');
        // In "abc-7b" the dash is at 3 and "abc" remains; in "-abc" it is at 0 and the whole name
        // stays.
        const QString shortName = dash > 0 ? name.left(dash) : name;
        if (!shortName.isEmpty()) {
            // Swaps out the four characters "LLM:", with which the text starts in both languages,
            // so "LLM: loaded" becomes "LLM abc: loaded". A changed prefix has to keep that length
            // or change the 4.
            look.text.replace(0, 4, QStringLiteral("LLM ") + shortName + u':');
            look.tooltip = name;
        }
    }
    return look;
}

// The language comes from the parent, because the line itself is not yet built when the base's
// arguments are worked out.
LlmStatusLine::LlmStatusLine(const Facts& facts, QWidget* parent)
    : StatusDotLine(describe(facts, KitPainter::isRussian(parent)).text, describe(facts, KitPainter::isRussian(parent)).colour,
                    describe(facts, KitPainter::isRussian(parent)).tooltip, parent) {
    setObjectName(QStringLiteral("llm-status-line"));
}

}  // namespace varnel
