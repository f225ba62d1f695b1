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

const QString kTag = QStringLiteral("llm-migrator");
const QString kPolicyKey = QStringLiteral("llm_memory_policy");
const QString kIdleKey = QStringLiteral("llm_idle_timeout_minutes");
const QString kPreloadKey = QStringLiteral("llm_preload_on_startup");

void say(const QString& text) { AppLog::debugPrint(QStringLiteral("[llm-migrator] ") + text); }

// A write the store refused is a failure like any other.
QFuture<void> write(QFuture<bool> pending, QString key) {
    return pending.then([key](bool ok) {
        if (!ok) throw StateError(QStringLiteral("не удалось записать ") + key);
    });
}

CoTask run(std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<FileLogger> logger, std::shared_ptr<PreferencesStore> prefs) {
    if (!logger) logger = std::make_shared<FileLogger>();
    const std::optional<QString> existing = prefs->getString(kPolicyKey);
    const std::optional<qint64> legacy = prefs->getInt(kIdleKey);
    const QString start = QStringLiteral("start: existingPolicy=") + existing.value_or(QStringLiteral("null")) +
                          QStringLiteral(", legacyIdle=") + (legacy ? QString::number(*legacy) : QStringLiteral("null"));
    logger->log(kTag, start);
    say(start);
    if (existing) {
        logger->log(kTag, QStringLiteral("branch: already-migrated → skip"));
        say(QStringLiteral("already migrated, skip"));
        co_return;
    }
    std::optional<QString> failure;
    try {
        QString branch;
        LlmMemoryPolicy policy;
        qint64 idleMinutes;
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
            policy = LlmPolicy::resolveDefault(std::max(vram, 0), apple, logger);
            idleMinutes = vram < 4096 ? 2 : 5;
            co_await write(prefs->setInt(kIdleKey, idleMinutes), kIdleKey);
        }
        const bool preload = policy == LlmMemoryPolicy::alwaysLoaded;
        co_await write(prefs->setString(kPolicyKey, enumName(policy)), kPolicyKey);
        co_await write(prefs->setBool(kPreloadKey, preload), kPreloadKey);
        const QString line = branch + QStringLiteral(" → policy=") + enumName(policy) + QStringLiteral(", idleMin=") +
                             QString::number(idleMinutes) + QStringLiteral(", preload=") + boolText(preload);
        logger->log(kTag, QStringLiteral("branch: ") + line);
        say(line);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!failure) co_return;
    logger->log(kTag, QStringLiteral("error: ") + *failure + QStringLiteral(" → fallback (idleEvict + timeout=5 + preload=false)"));
    say(QStringLiteral("ERROR: ") + *failure);
    say(QStringLiteral("stack: ") + *failure);
    try {
        co_await write(prefs->setString(kPolicyKey, QStringLiteral("idleEvict")), kPolicyKey);
        if (!prefs->contains(kIdleKey)) co_await write(prefs->setInt(kIdleKey, 5), kIdleKey);
        co_await write(prefs->setBool(kPreloadKey, false), kPreloadKey);
    } catch (...) {
        say(QStringLiteral("fallback write failed: ") + currentErrorText());
    }
}

}  // namespace

QFuture<void> LlmPolicyMigrator::migrate(std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<FileLogger> logger,
                                         std::shared_ptr<PreferencesStore> prefs) {
    QFuture<void> done = run(std::move(gpu), std::move(logger), std::move(prefs)).future();
    // Never fails: anything that escapes is only printed.
    return done.onFailed([](const std::exception& e) { say(QStringLiteral("ERROR: ") + errorText(e)); });
}

}  // namespace varnel
