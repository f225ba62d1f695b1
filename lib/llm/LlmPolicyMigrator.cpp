/*
 * Settles the memory policy, idle time and preload switch together, on a call that finds no policy
 * stored. The public call starts a coroutine that reads the old settings, picks a branch and
 * writes the results one after another, waiting for each. A stored policy doubles as the mark that
 * the work is done, so later calls stop early. An error in the branch or its writes leads to a
 * second, simpler set of writes.
 */
#include "llm/LlmPolicyMigrator.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "llm/LlmPolicy.h"
#include "platform/GpuInfoPort.h"

namespace varnel {

namespace {

const QString kPolicyMigratorTag = QStringLiteral("llm-migrator");
const QString kMigratorPolicyKey = QStringLiteral("llm_memory_policy");
const QString kMigratorIdleKey = QStringLiteral("llm_idle_timeout_minutes");
const QString kMigratorPreloadKey = QStringLiteral("llm_preload_on_startup");

void sayPolicy(const QString& text) { AppLog::debugPrint(QStringLiteral("[llm-migrator] ") + text); }

// A write the store refused is a failure like any other.
QFuture<void> write(QFuture<bool> pending, QString key) {
    // The caller has already started the write; this step only turns a false result into an
    // exception, so that the awaiting try block in run is left.
    return pending.then([key](bool ok) {
        if (!ok) throw StateError(QStringLiteral("не удалось записать ") + key);
    });
}

// The shared pointers are taken by value so that the coroutine keeps them alive while it is
// suspended. prefs must not be null; gpu and logger may be.
CoTask run(std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<FileLogger> logger, std::shared_ptr<PreferencesStore> prefs) {
    if (!logger) logger = std::make_shared<FileLogger>();
    const std::optional<QString> existing = prefs->getString(kMigratorPolicyKey);
    const std::optional<qint64> legacy = prefs->getInt(kMigratorIdleKey);
    const QString start = QStringLiteral("start: existingPolicy=") + existing.value_or(QStringLiteral("null")) +
                          QStringLiteral(", legacyIdle=") + (legacy ? QString::number(*legacy) : QStringLiteral("null"));
    logger->log(kPolicyMigratorTag, start);
    sayPolicy(start);
    // Any stored value counts, even one that names no policy, since it is not parsed here.
    if (existing) {
        logger->log(kPolicyMigratorTag, QStringLiteral("branch: already-migrated → skip"));
        sayPolicy(QStringLiteral("already migrated, skip"));
        co_return;
    }
    // The error is kept as text and handled after the try block, because co_await is not allowed
    // inside a catch handler.
    std::optional<QString> failure;
    try {
        QString branch;
        LlmMemoryPolicy policy;
        qint64 idleMinutes;
        // A stored 0 gives alwaysLoaded with preload; a stored 10 gives idleEvict after 10 minutes
        // without it. A negative value is treated like a missing one and is overwritten below.
        if (legacy && *legacy == 0) {
            branch = QStringLiteral("legacy-zero");
            policy = LlmMemoryPolicy::alwaysLoaded;
            idleMinutes = 0;
        } else if (legacy && *legacy >= 1) {
            branch = QStringLiteral("legacy-timeout");
            policy = LlmMemoryPolicy::idleEvict;
            idleMinutes = *legacy;
        } else {
            branch = QStringLiteral("fresh-install");
            int vram = 0;
            std::optional<QString> name;
            if (gpu) {
                QFuture<int> vramCall = gpu->vramMb();
                vram = co_await vramCall;
                QFuture<std::optional<QString>> nameCall = gpu->gpuName();
                name = co_await nameCall;
            }
            const bool apple = name && name->contains(QLatin1String("Apple"));
            // A negative size counts as none. 12288 MB gives alwaysLoaded, 5 minutes and preload
            // on; 0 MB without an Apple name gives evictAfterEach, 2 minutes and preload off.
            policy = LlmPolicy::resolveDefault(std::max(vram, 0), apple, logger);
            idleMinutes = vram < 4096 ? 2 : 5;
            co_await write(prefs->setInt(kMigratorIdleKey, idleMinutes), kMigratorIdleKey);
        }
        const bool preload = policy == LlmMemoryPolicy::alwaysLoaded;
        co_await write(prefs->setString(kMigratorPolicyKey, enumName(policy)), kMigratorPolicyKey);
        co_await write(prefs->setBool(kMigratorPreloadKey, preload), kMigratorPreloadKey);
        const QString line = branch + QStringLiteral(" → policy=") + enumName(policy) + QStringLiteral(", idleMin=") +
                             QString::number(idleMinutes) + QStringLiteral(", preload=") + boolText(preload);
        logger->log(kPolicyMigratorTag, QStringLiteral("branch: ") + line);
        sayPolicy(line);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!failure) co_return;
    logger->log(kPolicyMigratorTag, QStringLiteral("error: ") + *failure + QStringLiteral(" → fallback (idleEvict + timeout=5 + preload=false)"));
    sayPolicy(QStringLiteral("ERROR: ") + *failure);
    sayPolicy(QStringLiteral("stack: ") + *failure);
    try {
        // The policy may already be stored when the preload write is the one that failed, so it is
        // overwritten here.
        co_await write(prefs->setString(kMigratorPolicyKey, QStringLiteral("idleEvict")), kMigratorPolicyKey);
        if (!prefs->contains(kMigratorIdleKey)) co_await write(prefs->setInt(kMigratorIdleKey, 5), kMigratorIdleKey);
        co_await write(prefs->setBool(kMigratorPreloadKey, false), kMigratorPreloadKey);
    } catch (...) {
        sayPolicy(QStringLiteral("fallback write failed: ") + currentErrorText());
    }
}

}  // namespace

QFuture<void> LlmPolicyMigrator::migrate(std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<FileLogger> logger,
                                         std::shared_ptr<PreferencesStore> prefs) {
    QFuture<void> done = run(std::move(gpu), std::move(logger), std::move(prefs)).future();
    // Never fails: anything that escapes is only printed.
    return done.onFailed([](const std::exception& e) { sayPolicy(QStringLiteral("ERROR: ") + errorText(e)); });
}

}  // namespace varnel
