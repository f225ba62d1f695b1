/*
 * Chooses a speech engine, builds its configuration, attaches it through the caller's attachment
 * and starts its initialisation in the background. The choice passes through a fallback for
 * missing models and then through tuning overrides, and ends in a single engine or a primary with
 * a Whisper secondary. Engines are attached before their initialisation has finished, so the
 * returned future marks the end of attaching, not a loaded model. How the initialisation ended is
 * only logged. The lazy trigger delays the whole run until its first call and gives later calls
 * the same future.
 */
#include "app/SttEngineTrigger.h"

#include "benchmark/TuningConfig.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/ServiceLocator.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "llm/LlmLoadLock.h"
#include "runtime/FfiLoader.h"
#include "runtime/ModelRegistry.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/SttEngineFactory.h"
#include "stt/SttEngineRegistry.h"


namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// Writes to the file log if there is one. Copies share ownership of the logger, so the background
// callbacks can still write after the run that started them has ended.
struct Lines {
    std::shared_ptr<FileLogger> log;
    void debug(const QString& message) const {
        if (log) log->log(u"main"_s, message);
    }
};

// Runs an engine initialisation through the model-load lock and reports how
// it ended; nobody waits for it.
CoTask initialiseInBackground(std::function<QFuture<void>()> init, std::function<void()> ready,
                              std::function<void(const QString&)> failed) {
    try {
        QFuture<void> turn = LlmLoadLock::synchronized<void>(std::move(init));
        co_await turn;
    } catch (...) {
        // The failure is turned into text here because the caller drops the task, and an exception
        // left in it would go unnoticed.
        failed(currentErrorText());
        co_return;
    }
    // Stands outside the try, so an exception from ready() is not reported as a failed
    // initialisation.
    ready();
}

std::shared_ptr<IsolateSttEngine> makeEngine(const SttEngineTrigger::Inputs& in, SttEngineType type,
                                             const std::optional<QString>& whisperModel) {
    return std::make_shared<IsolateSttEngine>(type, in.libraryFolder, whisperModel, in.engineCreator);
}

// The dual-stream fallback: the primary alone, as the transducer.
void attachPrimaryAlone(const SttEngineTrigger::Inputs& in, const Lines& lines,
                        const std::shared_ptr<IsolateSttEngine>& primary, const EngineConfig& config) {
    // The primary was created with the type dualStream. The type is set to gigaamRnnt separately,
    // so the attachment does not expect a second stream.
    in.attach.attachEngine(primary);
    in.attach.setEngineType(SttEngineType::gigaamRnnt);
    const QString name = primary->name();
    initialiseInBackground(
        [primary, config] { return primary->init(config); },
        [lines, name] {
            AppLog::debugPrint(u"[main] STT движок ("_s + name + u") готов"_s);
            lines.debug(u"STT engine ready: "_s + name);
        },
        [lines](const QString& error) {
            AppLog::debugPrint(u"[main] Ошибка инициализации STT: "_s + error);
            lines.debug(u"STT init error: "_s + error);
        });
}

// Both checks for the secondary come before anything is attached, so a fallback never has to undo
// a half-made pair. The parameters are taken by value because they must outlive the suspension
// while the overrides load.
CoTask attachDualStream(SttEngineTrigger::Inputs in, Lines lines, std::shared_ptr<IsolateSttEngine> primary,
                        EngineConfig primaryConfig, std::optional<QString> whisperModel, QString configs) {
    // The result is only tested here; the secondary that gets attached is made further down by
    // makeEngine. A null factory counts as having no secondary.
    if (!in.factory || !in.factory->createDualStreamSecondary()) {
        AppLog::debugPrint(u"[main] Whisper биндинги недоступны для dual-stream, fallback на RNNT"_s);
        attachPrimaryAlone(in, lines, primary, primaryConfig);
        co_return;
    }
    std::optional<EngineConfig> secondaryConfig =
        in.factory->configFor(SttEngineType::realtimeWhisper, in.libraryFolder, {}, std::nullopt, whisperModel);
    if (!secondaryConfig) {
        AppLog::debugPrint(u"[main] Модели Whisper не найдены для dual-stream, fallback на RNNT"_s);
        attachPrimaryAlone(in, lines, primary, primaryConfig);
        co_return;
    }
    // Only the secondary's overrides are loaded here, as the primary's configuration arrives
    // already tuned from run().
    QFuture<QVariantMap> loading = TuningConfig::loadTunedOverrides(SttEngineType::realtimeWhisper, configs);
    const QVariantMap overrides = co_await loading;
    if (!overrides.isEmpty()) {
        secondaryConfig = EngineConfig::withTuning(*secondaryConfig, overrides);
        AppLog::debugPrint(u"[main] Tuning override для realtimeWhisper: "_s + QString::number(overrides.size()) + u" параметров"_s);
    }
    auto secondary = makeEngine(in, SttEngineType::realtimeWhisper, whisperModel);
    in.attach.attachDualStream(primary, secondary);
    const QString primaryName = primary->name();
    const QString secondaryName = secondary->name();
    AppLog::debugPrint(u"[main] Dual-stream присоединён (ленивая загрузка): primary="_s + primaryName + u", secondary="_s + secondaryName);
    const EngineConfig second = *secondaryConfig;
    initialiseInBackground(
        [primary, secondary, primaryConfig, second]() -> QFuture<void> {
            // The futures are parameters and not captures: parameters are kept in the coroutine's
            // frame, while captures would vanish with this temporary lambda at the first
            // suspension.
            return [](QFuture<void> a, QFuture<void> b) -> CoTask {
                // Both start together; the first failure is the task's.
                std::exception_ptr failure;
                try {
                    co_await a;
                } catch (...) {
                    failure = std::current_exception();
                }
                // The second future is awaited even if the first failed, so the task does not end
                // while the secondary is still initialising.
                try {
                    co_await b;
                } catch (...) {
                    if (!failure) failure = std::current_exception();
                }
                if (failure) std::rethrow_exception(failure);
            }(primary->init(primaryConfig), secondary->init(second));
        },
        [lines, primaryName, secondaryName] {
            AppLog::debugPrint(u"[main] Dual-stream STT готов: "_s + primaryName + u" + "_s + secondaryName);
            lines.debug(u"Dual-stream ready: "_s + primaryName + u" + "_s + secondaryName);
        },
        [lines](const QString& error) {
            AppLog::debugPrint(u"[main] Ошибка инициализации dual-stream STT: "_s + error);
            lines.debug(u"Dual-stream STT init error: "_s + error);
        });
}

// Settles the type, then the configuration, then the tuning, and only then attaches. The order
// matters, because a fallback changes the type that the tuning and the attachment depend on.
// Failures while attaching are logged and not rethrown, so the future then completes normally with
// the error visible only in the logs.
CoTask run(SttEngineTrigger::Inputs in, std::optional<QString> typeText, std::optional<QString> whisperModel) {
    const Lines lines{in.log};
    const QString configs = in.configsFolder;

    if (!typeText || typeText->isEmpty()) {
        QFuture<std::optional<SttEngineTrigger::DownloadedDefault>> finding =
            SttEngineTrigger::findDownloadedDefaultEngine(in.models);
        const std::optional<SttEngineTrigger::DownloadedDefault> found = co_await finding;
        if (found) {
            typeText = found->engineType;
            // A Whisper model passed by the caller wins over the one found with the download.
            if (!whisperModel) whisperModel = found->whisperModelId;
            AppLog::debugPrint(u"[main] STT движок не выбран → дефолт на скачанную модель: "_s + found->engineType + u" (whisper="_s +
                  found->whisperModelId.value_or(u"null"_s) + u')');
        }
    }
    // A text that matches no enum name, or no choice and no downloaded model, ends up as whisper.
    SttEngineType type = enumFromName<SttEngineType>(typeText.value_or(QString())).value_or(SttEngineType::whisper);
    (void)SttEngineRegistry::spec(type);
    QString name = enumName(type);
    AppLog::debugPrint(u"[main] Инициализация STT: "_s + name);
    lines.debug(u"initSttEngine: type="_s + name);

    // Capturing by reference is sound because both objects live in this coroutine's frame. It also
    // means that a Whisper model found above is used here.
    auto configure = [&in, &whisperModel](SttEngineType t) {
        return in.factory ? in.factory->configFor(t, in.libraryFolder, {}, std::nullopt, whisperModel)
                          : EngineConfig::forType(t, in.libraryFolder, {}, std::nullopt, whisperModel);
    };
    std::optional<EngineConfig> config = configure(type);
    if (!config) {
        const SttEngineType fallback = SttEngineRegistry::defaultEngineType();
        // A second attempt makes sense only for a different type. If the default engine itself has
        // no configuration, the run ends below with nothing attached.
        if (fallback != type) {
            AppLog::debugPrint(u"[main] Модель для "_s + name + u" не найдена → fallback "_s + enumName(fallback));
            lines.debug(u"initSttEngine: модель "_s + name + u" missing → fallback "_s + enumName(fallback));
            config = configure(fallback);
            name = enumName(fallback);
        }
        if (!config) {
            AppLog::debugPrint(u"[main] Не удалось построить конфиг для "_s + name);
            co_return;
        }
        // Reached only when the second attempt succeeded: with type equal to fallback, config
        // would still be empty and the return above taken. From here type, name and config
        // describe the same engine.
        type = fallback;
    }

    QFuture<QVariantMap> loading = TuningConfig::loadTunedOverrides(type, configs);
    QVariantMap tuning = co_await loading;
    // Counts as switched on when there are no preferences or no stored value.
    const bool domainPrompt = in.prefs ? in.prefs->getBool(u"stt.domain_prompt_enabled"_s).value_or(true) : true;
    const std::optional<QString> uiMode = in.prefs ? in.prefs->getString(u"whisper_ui_mode"_s) : std::nullopt;
    // Inserting replaces an entry with the same key, so the preference beats a tuned value. The UI
    // mode is inserted only when stored; otherwise a tuned one stays.
    tuning.insert(u"domain_prompt_enabled"_s, domainPrompt);
    if (uiMode) tuning.insert(u"whisper_ui_mode"_s, *uiMode);
    // Without stored preferences the engine keeps its previews.
    EngineConfig::previewsFollowPill(tuning, type,
                                     in.prefs ? SettingsService::overlayPillStyleIn(*in.prefs)
                                              : OverlayPillStylePreference::transcript);
    const EngineConfig tuned = EngineConfig::withTuning(*config, tuning);
    AppLog::debugPrint(u"[main] Tuning override для "_s + name + u": "_s + QString::number(tuning.size()) +
          u" параметров (domain_prompt_enabled="_s + boolText(domainPrompt) + u", whisper_ui_mode="_s +
          uiMode.value_or(u"dictation(default)"_s) + u')');

    std::shared_ptr<IsolateSttEngine> primary;
    // Since attachDualStream is a coroutine, an exception in its body surfaces when its future is
    // awaited, not in the try below. That is why awaiting it has a handler of its own.
    std::optional<CoTask> dual;
    try {
        primary = makeEngine(in, type, whisperModel);
        if (type == SttEngineType::dualStream) {
            dual = attachDualStream(in, lines, primary, tuned, whisperModel, configs);
        } else {
            in.attach.attachEngine(primary);
            in.attach.setEngineType(type);
            const QString display = primary->name();
            AppLog::debugPrint(u"[main] STT движок ("_s + display + u") присоединён (загрузка в фоне)"_s);
            lines.debug(u"STT engine attached (lazy load): "_s + display);
            // The lambda shares ownership of the engine, which keeps it alive until its
            // initialisation is called.
            initialiseInBackground(
                [primary, tuned] { return primary->init(tuned); },
                [lines, display] {
                    AppLog::debugPrint(u"[main] STT движок ("_s + display + u") готов"_s);
                    lines.debug(u"STT engine ready: "_s + display);
                },
                [lines](const QString& error) {
                    AppLog::debugPrint(u"[main] Ошибка инициализации STT: "_s + error);
                    lines.debug(u"STT init error: "_s + error);
                });
        }
    } catch (...) {
        const QString error = currentErrorText();
        AppLog::debugPrint(u"[main] Ошибка присоединения STT: "_s + error);
        lines.debug(u"STT attach error: "_s + error);
        co_return;
    }
    if (dual) {
        try {
            // Waits for the pair, or the fallback, to be attached; the initialisation goes on in
            // the background.
            QFuture<void> attaching = dual->future();
            co_await attaching;
        } catch (...) {
            const QString error = currentErrorText();
            AppLog::debugPrint(u"[main] Ошибка присоединения STT: "_s + error);
            lines.debug(u"STT attach error: "_s + error);
        }
    }
}

}  // namespace

// The FfiLoader must be registered before this is called, as its folder is read at once. The
// configs folder and the engine creator are not set here and keep their defaults.
SttEngineTrigger::Inputs SttEngineTrigger::fromRegistry(Attachment attach) {
    Inputs in;
    in.log = ServiceLocator::get<FileLogger>();
    in.factory = ServiceLocator::get<SttEngineFactory>();
    in.libraryFolder = ServiceLocator::get<FfiLoader>()->baseDir();
    in.prefs = ServiceLocator::get<PreferencesStore>();
    in.models = ServiceLocator::get<ModelRegistry>();
    in.attach = std::move(attach);
    return in;
}

QFuture<void> SttEngineTrigger::initSttEngine(Inputs inputs, std::optional<QString> engineType,
                                              std::optional<QString> whisperModel) {
    return run(std::move(inputs), std::move(engineType), std::move(whisperModel)).future();
}

// Returns the first visible entry, in the registry's order, that names an engine type and has all
// its required components valid. A null registry gives an empty result and no error.
QFuture<std::optional<SttEngineTrigger::DownloadedDefault>> SttEngineTrigger::findDownloadedDefaultEngine(
    std::shared_ptr<ModelRegistry> models) {
    using Result = std::optional<DownloadedDefault>;
    if (!models) return readyFuture<Result>(std::nullopt);
    return [](std::shared_ptr<ModelRegistry> models) -> CoResult<Result> {
        QFuture<QMap<QString, ModelFileState>> checking = models->checkAllModels();
        const QMap<QString, ModelFileState> states = co_await checking;
        for (const ModelCatalogEntry& entry : models->visibleSttEntries()) {
            if (!entry.engineType) continue;
            const QStringList needed = entry.requiredComponentIds();
            // Starting from false for an empty list keeps an entry without required components
            // from passing as downloaded, since the loop below would have nothing to reject.
            bool valid = !needed.isEmpty();
            // A component without a reported state counts as missing. With two needed and only one
            // valid, the entry is skipped and the search moves on.
            for (const QString& id : needed) valid = valid && states.value(id, ModelFileState::missing) == ModelFileState::valid;
            if (valid) co_return Result(DownloadedDefault{enumName(*entry.engineType), entry.whisperModelId});
        }
        co_return Result(std::nullopt);
    }(std::move(models)).future();
}

std::function<QFuture<void>()> SttEngineTrigger::lazyTrigger(std::function<Inputs()> inputs,
                                                             std::optional<QString> engineType,
                                                             std::optional<QString> whisperModel) {
    // Copies of the returned function share this slot, so the engine is initialised once however
    // many copies are called.
    auto kept = std::make_shared<std::optional<QFuture<void>>>();
    return [kept, inputs = std::move(inputs), engineType = std::move(engineType), whisperModel = std::move(whisperModel)] {
        // Once filled, the slot is not cleared. A failure is kept too, including an exception from
        // inputs(), and later calls get that same failed future without another attempt.
        if (!*kept) {
            try {
                *kept = initSttEngine(inputs(), engineType, whisperModel);
            } catch (...) {
                *kept = failedFuture<void>(std::current_exception());
            }
        }
        return **kept;
    };
}

}  // namespace varnel
