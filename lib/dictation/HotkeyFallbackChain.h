#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace varnel {

// What a run of the fallback chain came to.
struct HotkeyFallbackResult {
    // The combination that registered, none when nothing did.
    std::optional<QString> combination;
    // The error text that stopped the chain (a missing Accessibility trust).
    std::optional<QString> denialReason;
    // Registration attempts made.
    int attempts = 0;
};

// Registers the first candidate combination that works. Repeated candidates
// are tried once; a failure whose last error mentions Accessibility stops
// the chain, since every other combination would fail the same way.
class HotkeyFallbackChain {
public:
    using LastErrorGetter = std::function<std::optional<QString>()>;
    using LogFunction = std::function<void(const QString&)>;
    using RegisterFunction = std::function<QFuture<bool>(const QString&)>;

    static QFuture<HotkeyFallbackResult> run(QStringList candidates, LastErrorGetter lastError, LogFunction log,
                                             RegisterFunction registerCombination);
};

}  // namespace varnel
