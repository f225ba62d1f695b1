/*
 * Chooses the language model's context size from the machine's memory and stores it in the
 * preferences, unless a value is already there. The migrate() call starts the run coroutine, which
 * reports its choice to both the log file and the console. A failed read or write is logged rather
 * than passed on, so the caller's future still finishes normally.
 */
#include "llm/LlmNCtxMigrator.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"
#include "platform/SystemInfoPort.h"

namespace varnel {

namespace {

const QString kNCtxTag = QStringLiteral("llm-nctx-migrator");
const QString kNCtxMigratorKey = QStringLiteral("llm_n_ctx");

void sayNCtx(const QString& text) { AppLog::debugPrint(QStringLiteral("[llm-nctx-migrator] ") + text); }

// A null logger is replaced and a null system counts as unknown memory, but prefs must not be
// null.
CoTask run(std::shared_ptr<FileLogger> logger, std::shared_ptr<PreferencesStore> prefs,
           std::shared_ptr<SystemInfoPort> system) {
    if (!logger) logger = std::make_shared<FileLogger>();
    // Presence alone decides, so a stored size is kept whatever its value.
    if (prefs->contains(kNCtxMigratorKey)) {
        logger->log(kNCtxTag, QStringLiteral("already set → skip"));
        co_return;
    }
    std::optional<QString> failure;
    try {
        // 0 is a memory size that cannot be read.
        const qint64 mb = system ? system->totalMemoryMb() : 0;
        const std::optional<qint64> ram = mb > 0 ? std::optional<qint64>(mb) : std::nullopt;
        // The bound is strict: 8192 MB gives 2048, while 8193 MB or an unknown size gives 4096.
        const bool safe = !ram || *ram > 8192;
        const int nCtx = safe ? 4096 : 2048;
        const bool ok = co_await prefs->setInt(kNCtxMigratorKey, nCtx);
        // A refused write takes the same path as a thrown error, so success is not logged for it.
        if (!ok) throw StateError(QStringLiteral("не удалось записать ") + kNCtxMigratorKey);
        const QString line = QStringLiteral("ram=") + (ram ? QString::number(*ram) : QStringLiteral("null")) +
                             QStringLiteral("MB risk=") + (safe ? QStringLiteral("safe") : QStringLiteral("constrained")) +
                             QStringLiteral(" → n_ctx=") + QString::number(nCtx);
        logger->log(kNCtxTag, line);
        sayNCtx(line);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        logger->log(kNCtxTag, QStringLiteral("error: ") + *failure +
                              QStringLiteral(" → skip (kDefaultNCtx fallback в LlmCoordinator getter)"));
        sayNCtx(QStringLiteral("ERROR: ") + *failure);
    }
}

}  // namespace

QFuture<void> LlmNCtxMigrator::migrate(std::shared_ptr<FileLogger> logger, std::shared_ptr<PreferencesStore> prefs,
                                       std::shared_ptr<SystemInfoPort> system) {
    QFuture<void> done = run(std::move(logger), std::move(prefs), std::move(system)).future();
    // Catches what run throws outside its try block, such as from the key lookup; this goes to the
    // console only.
    return done.onFailed([](const std::exception& e) { sayNCtx(QStringLiteral("ERROR: ") + errorText(e)); });
}

}  // namespace varnel
