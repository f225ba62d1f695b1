/*
 * Walks an ordered list of key combinations, awaiting one registration at a time, until one
 * succeeds or an error names Accessibility. The public entry only moves its arguments into a
 * coroutine, whose by-value parameters keep the list and the callbacks alive across suspensions.
 * The caller reads the outcome from the result: a combination, a denial reason, or neither when
 * the list ran out.
 */
#include "dictation/HotkeyFallbackChain.h"

#include "core/startup/CoTask.h"

namespace varnel {

namespace {

CoResult<HotkeyFallbackResult> runChain(QStringList candidates, HotkeyFallbackChain::LastErrorGetter lastError,
                                        HotkeyFallbackChain::LogFunction log,
                                        HotkeyFallbackChain::RegisterFunction registerCombination) {
    candidates.removeDuplicates();  // keeps the first occurrence
    HotkeyFallbackResult result;
    for (const QString& candidate : std::as_const(candidates)) {
        QFuture<bool> attempt = registerCombination(candidate);
        const bool ok = co_await attempt;
        // Counted before the outcome is looked at, so success on the third distinct candidate
        // reports 3.
        ++result.attempts;
        if (ok) {
            result.combination = candidate;
            co_return result;
        }
        const std::optional<QString> error = lastError ? lastError() : std::nullopt;
        // A missing getter or an empty error counts as an ordinary failure.
        if (!error || !error->toLower().contains(QLatin1String("accessibility"))) {
            log(QStringLiteral("[hotkey-fallback] Hotkey \"") + candidate + QStringLiteral("\" занят, пробуем следующий"));
            continue;
        }
        log(QStringLiteral("[hotkey-fallback] Permission denied (Accessibility) после попытки \"") + candidate +
            QStringLiteral("\" — остановили chain (нет смысла пробовать остальные, все упадут с тем же кодом)."));
        result.denialReason = error;
        co_return result;
    }
    co_return result;
}

}  // namespace

QFuture<HotkeyFallbackResult> HotkeyFallbackChain::run(QStringList candidates, LastErrorGetter lastError, LogFunction log,
                                                       RegisterFunction registerCombination) {
    return runChain(std::move(candidates), std::move(lastError), std::move(log), std::move(registerCombination));
}

}  // namespace varnel
