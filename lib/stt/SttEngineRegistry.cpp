/*
 * Holds the fixed table of speech engines and answers questions about it: which row belongs to a
 * type, which types can be offered now, and which one is the default. The table is built once and
 * never changes, so the other methods hand out references and pointers into it. visibleTypes runs
 * each enum value through spec and hiddenReason, sorts what is left by priority and logs both the
 * kept and the skipped types. Library availability comes in as plain flags from the caller;
 * nothing here loads or probes a library.
 */
#include "stt/SttEngineRegistry.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/text/TextFormat.h"

#include <algorithm>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// Gives the table rows a shorter positional form. The five flags in a row are needsStt,
// needsWhisper, needsCanary, usesMlx and experimental, in that order; as they share one type, two
// swapped values still compile and only show up as an engine that is wrongly hidden or offered.
// The same goes for the neighbouring strings and for sizeGb and wer.
SttEngineSpec engineRow(SttEngineType type, QString shortName, QString displayName, QString architecture,
                  QString description, QList<SttTargetPlatform> platforms, bool needsStt, bool needsWhisper,
                  bool needsCanary, bool usesMlx, bool experimental, EngineCategory category, int priority,
                  QString engineId, std::optional<double> sizeGb, std::optional<double> wer, SpeedClass speed,
                  QStringList languages, QList<DeviceProfile> profiles, QList<TranscriptionPipeline> pipelines) {
    // Fills SttEngineSpec by position, so this list has to follow the order of the struct's
    // fields. The literal true after the description is the same for every engine and cannot be
    // set from a row.
    return SttEngineSpec{type,         std::move(shortName), std::move(displayName), std::move(architecture),
                         std::move(description), true,      std::move(platforms),  needsStt,
                         needsWhisper, needsCanary,         usesMlx,               experimental,
                         category,     priority,            std::move(engineId),   sizeGb,
                         wer,          speed,               std::move(languages),  std::move(profiles),
                         std::move(pipelines)};
}

}  // namespace

// The list is a function-local static: it is built on the first call, in a way the language makes
// thread-safe, and lives until the program ends. References and pointers to its rows therefore
// stay valid, which spec, visibleTypes and defaultEngineType rely on.
const QList<SttEngineSpec>& SttEngineRegistry::all() {
    // Row order is not priority order: gigaamRealtime has priority 2 but stands near the end, so
    // code that needs a ranking must sort or compare. The engine id is not a unique key either,
    // since gigaamRnnt, dualStream and gigaamRealtime share gigaam_rnnt, and whisper shares its id
    // with whisperZedoravuLarge; look rows up by type. A lower number means a more preferred
    // engine. A new row also needs a case in isWhisperFamily and, to be usable, one in the switch
    // of SttEngineFactory::instanceFor.
    static const QList<SttEngineSpec> rows{
        engineRow(SttEngineType::gigaamRnnt, u"GigaAM v3"_s, u"GigaAM v3 e2e"_s, u"RNNT + пунктуация"_s,
            u"Самое точное распознавание русской речи — сразу с пунктуацией, заглавными и границами предложений. Идеально для диктовки длинных текстов. Работает только на NVIDIA GPU."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::windows, SttTargetPlatform::macos}, true, false, false, true, false, EngineCategory::batch, 0, u"gigaam_rnnt"_s, 0.5, 0.03, SpeedClass::fast,
            {u"ru"_s}, {DeviceProfile::midRange, DeviceProfile::highEnd}, {TranscriptionPipeline::batch, TranscriptionPipeline::chunkOnPause}),
        engineRow(SttEngineType::whisper, u"Whisper"_s, u"Whisper.cpp"_s, u"Авторегрессивный"_s,
            u"Мультиязычное распознавание (99 языков) от OpenAI. Хорошо справляется с акцентами и технической лексикой. Работает на CPU и GPU."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::macos, SttTargetPlatform::windows}, false, true, false, false, false, EngineCategory::batch, 3, u"whisper"_s, std::nullopt, std::nullopt, SpeedClass::medium,
            {u"ru"_s, u"en"_s, u"multi"_s}, {DeviceProfile::lowEnd, DeviceProfile::midRange}, {TranscriptionPipeline::batch, TranscriptionPipeline::chunkOnPause}),
        engineRow(SttEngineType::realtimeWhisper, u"RT Whisper"_s, u"Realtime Whisper"_s, u"Streaming ~1с"_s,
            u"Whisper в режиме живого стрима (~1 сек задержка). Универсальный вариант для созвонов и многоязычной диктовки."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::macos, SttTargetPlatform::windows}, false, true, false, false, false, EngineCategory::streaming, 4, u"realtime_whisper"_s, std::nullopt, std::nullopt, SpeedClass::realtime,
            {u"ru"_s, u"en"_s, u"multi"_s}, {DeviceProfile::lowEnd, DeviceProfile::midRange}, {TranscriptionPipeline::realtime}),
        engineRow(SttEngineType::dualStream, u"Dual Stream"_s, u"Dual Stream (RNNT + Whisper)"_s, u"RNNT partial + Whisper final"_s,
            u"Два движка одновременно: GigaAM показывает текст мгновенно, Whisper уточняет финальный результат. Максимум скорости и качества."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::windows, SttTargetPlatform::macos}, true, true, false, true, false, EngineCategory::dual, 5, u"gigaam_rnnt"_s, std::nullopt, 0.03, SpeedClass::fast,
            {u"ru"_s, u"en"_s, u"multi"_s}, {DeviceProfile::highEnd}, {TranscriptionPipeline::realtime}),
        engineRow(SttEngineType::whisperZedoravuLarge, u"Zedoravu L"_s, u"Whisper Zedoravu Large-v3"_s, u"RU fine-tune (WER ~10%)"_s,
            u"Максимальное качество распознавания русской речи. Идеально для лекций, интервью и длинных записей. Требует ~1.5 ГБ модели и больше VRAM/RAM чем обычный Whisper."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::macos, SttTargetPlatform::windows}, false, true, false, false, false, EngineCategory::batch, 6, u"whisper"_s, 1.5, 0.1, SpeedClass::slow,
            {u"ru"_s}, {DeviceProfile::highEnd}, {TranscriptionPipeline::batch, TranscriptionPipeline::chunkOnPause}),
        engineRow(SttEngineType::experimentalFasterWhisper, u"CT2 FW"_s, u"CT2 Faster-Whisper [P3]"_s, u"CTranslate2 subprocess"_s,
            u"Экспериментальная ускоренная версия Whisper (CTranslate2). В 2–4 раза быстрее обычного Whisper при том же качестве. Для тестов."_s,
            {SttTargetPlatform::linux_}, false, false, false, false, true, EngineCategory::experimental, 100, u"faster_whisper"_s, std::nullopt, std::nullopt, SpeedClass::medium,
            {}, {}, {TranscriptionPipeline::batch, TranscriptionPipeline::chunkOnPause}),
        engineRow(SttEngineType::parakeetTdtV3, u"Parakeet v3"_s, u"Parakeet TDT v3"_s, u"TDT, 25 языков"_s,
            u"Мультиязычное распознавание (25 языков, включая русский и украинский) от NVIDIA. Хорошая альтернатива Whisper для смешанной речи. Только пакетная обработка (без реалтайма)."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::windows}, true, false, false, false, false, EngineCategory::batch, 7, u"parakeet_tdt"_s, 0.67, std::nullopt, SpeedClass::medium,
            {u"ru"_s, u"en"_s, u"multi"_s}, {DeviceProfile::midRange, DeviceProfile::highEnd}, {TranscriptionPipeline::batch, TranscriptionPipeline::chunkOnPause}),
        engineRow(SttEngineType::nemotronV35, u"Nemotron 3.5"_s, u"Nemotron 3.5 ASR"_s, u"RNNT, 40 локалей"_s,
            u"Мультиязычное распознавание (40 языковых локалей, включая русский и украинский) от NVIDIA с автоопределением языка. Только пакетная обработка (без реалтайма)."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::windows}, true, false, false, false, false, EngineCategory::batch, 8, u"nemotron_v35"_s, 0.68, std::nullopt, SpeedClass::medium,
            {u"ru"_s, u"en"_s, u"multi"_s}, {DeviceProfile::midRange, DeviceProfile::highEnd}, {TranscriptionPipeline::batch, TranscriptionPipeline::chunkOnPause}),
        engineRow(SttEngineType::gigaamMultilingualCompact, u"GA Multi 220M"_s, u"GigaAM Multilingual 220M"_s, u"CTC, 5 языков"_s,
            u"Мультиязычное распознавание (русский, английский, казахский, киргизский, узбекский) от Sber. Компактная модель, близкая по размеру к GigaAM v3. Только пакетная обработка (без реалтайма)."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::windows, SttTargetPlatform::macos}, true, false, false, false, false, EngineCategory::batch, 10, u"gigaam_multilingual_compact"_s, 0.225, std::nullopt, SpeedClass::medium,
            {u"ru"_s, u"en"_s, u"kk"_s, u"ky"_s, u"uz"_s}, {DeviceProfile::midRange, DeviceProfile::highEnd}, {TranscriptionPipeline::batch, TranscriptionPipeline::chunkOnPause}),
        engineRow(SttEngineType::gigaamMultilingualFlagship, u"GA Multi 600M"_s, u"GigaAM Multilingual 600M"_s, u"CTC, 5 языков"_s,
            u"Мультиязычное распознавание (русский, английский, казахский, киргизский, узбекский) от Sber — флагманский размер, точнее compact-варианта. Только пакетная обработка (без реалтайма)."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::windows, SttTargetPlatform::macos}, true, false, false, false, false, EngineCategory::batch, 11, u"gigaam_multilingual_flagship"_s, 0.592, std::nullopt, SpeedClass::medium,
            {u"ru"_s, u"en"_s, u"kk"_s, u"ky"_s, u"uz"_s}, {DeviceProfile::highEnd}, {TranscriptionPipeline::batch, TranscriptionPipeline::chunkOnPause}),
        engineRow(SttEngineType::canary180mFlash, u"Canary 180M"_s, u"Canary 180M Flash"_s, u"AED, en/de/es/fr"_s,
            u"Encoder-decoder распознавание (NVIDIA) на 4 языках — английский, немецкий, испанский, французский — плюс попарный перевод между ними. Без русского. Только пакетная обработка (без реалтайма)."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::windows, SttTargetPlatform::macos}, false, false, true, false, false, EngineCategory::batch, 12, u"canary_180m_flash"_s, 0.193, std::nullopt, SpeedClass::medium,
            {u"en"_s, u"de"_s, u"es"_s, u"fr"_s}, {DeviceProfile::midRange, DeviceProfile::highEnd}, {TranscriptionPipeline::batch, TranscriptionPipeline::chunkOnPause}),
        engineRow(SttEngineType::gigaamRealtime, u"GigaAM RT"_s, u"GigaAM v3 Realtime"_s, u"RNNT потоковый"_s,
            u"GigaAM v3 в режиме живого стрима — мгновенные гипотезы во время речи, без пары с Whisper. Только русский язык."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::windows, SttTargetPlatform::macos}, true, false, false, true, false, EngineCategory::streaming, 2, u"gigaam_rnnt"_s, std::nullopt, std::nullopt, SpeedClass::realtime,
            {u"ru"_s}, {}, {TranscriptionPipeline::realtime}),
        engineRow(SttEngineType::realtimeZedoravu, u"RT Zedoravu"_s, u"Realtime Zedoravu Large"_s, u"Streaming, RU fine-tune"_s,
            u"Whisper Zedoravu Large-v3 в режиме живого стрима. Максимальная точность RU-распознавания, чуть медленнее обычного RT Whisper, но остаётся в реальном времени (RTF < 1)."_s,
            {SttTargetPlatform::linux_, SttTargetPlatform::macos, SttTargetPlatform::windows}, false, true, false, false, false, EngineCategory::streaming, 9, u"realtime_whisper"_s, std::nullopt, std::nullopt, SpeedClass::realtime,
            {u"ru"_s}, {}, {TranscriptionPipeline::realtime}),
    };
    return rows;
}

// Searches the table from the top and returns a reference into it, so the caller gets no copy. A
// type without a row is a programming error and throws; since visibleTypes asks for each enum
// value, one forgotten row would make the whole list of engines fail, not just the new entry.
const SttEngineSpec& SttEngineRegistry::spec(SttEngineType type) {
    for (const SttEngineSpec& s : all()) {
        if (s.type == type) return s;
    }
    throw StateError(u"[SttEngineRegistry] Тип \""_s + enumName(type) +
                     u"\" не зарегистрирован в all. Добавьте запись в lib/stt/kestrel_registry."_s);
}

// Throws like spec when the type has no row; there is no substitute text.
QString SttEngineRegistry::displayName(SttEngineType type) { return spec(type).displayName; }

QString SttEngineRegistry::shortNameOf(SttEngineType type) { return spec(type).shortName; }

// Returns the first reason why an engine cannot be offered, or an empty string when it can, so
// callers test isEmpty. Checks run from the platform to the libraries to the experimental gate,
// and later obstacles are not mentioned: experimentalFasterWhisper on Windows reports the platform
// even when the gate is closed as well. usesMlx is not checked, because a missing MLX library does
// not rule an engine out.
QString SttEngineRegistry::hiddenReason(const SttEngineSpec& s, bool sttAvailable, bool whisperAvailable,
                                        bool canaryAvailable, SttTargetPlatform platform) {
    if (!s.platforms.contains(platform)) {
        QStringList allowed;
        for (SttTargetPlatform p : s.platforms) allowed.append(enumName(p));
        return u"platform "_s + enumName(platform) + u" не поддерживается (allowed="_s + allowed.join(u',') + u")"_s;
    }
    // Each needed library is tested separately, so dualStream, which sets both needsStt and
    // needsWhisper, is hidden as soon as one of them is absent. This is stricter than the factory,
    // which builds its adapter with the ONNX bindings alone.
    if (s.needsSttEngine && !sttAvailable) return u"требует ONNX Runtime STT bindings (недоступны)"_s;
    if (s.needsWhisper && !whisperAvailable) return u"требует whisper.cpp bindings (недоступны)"_s;
    if (s.needsCanary && !canaryAvailable) return u"требует Canary bindings (недоступны)"_s;
    // Depends on a constant and not on an argument, so no caller can open this gate for a single
    // call.
    if (s.experimental && !kExperimentalRuntimes) return u"experimental gate закрыт (EXPERIMENTAL_RUNTIMES=false)"_s;
    return QString();
}

// Returns the types that can be offered, most preferred first. For example, on Linux with only
// whisper available the result is whisper (3), realtimeWhisper (4), whisperZedoravuLarge (6),
// realtimeZedoravu (9). With ONNX added, gigaamRnnt (0) and gigaamRealtime (2) move to the front
// and dualStream (5) appears, because both of its libraries are now there. Each call also writes
// its findings to the log.
QList<SttEngineType> SttEngineRegistry::visibleTypes(bool sttAvailable, bool whisperAvailable, bool canaryAvailable,
                                                     SttTargetPlatform platform) {
    // Pointers into the static table, which avoids copying rows with their long texts while
    // sorting.
    QList<const SttEngineSpec*> visible;
    QStringList hidden;
    // Walks the enum and not the table, so a value without a row is noticed here, as an exception
    // from spec, instead of being silently left out.
    for (SttEngineType type : enumValues<SttEngineType>()) {
        const SttEngineSpec& s = spec(type);
        const QString reason = hiddenReason(s, sttAvailable, whisperAvailable, canaryAvailable, platform);
        if (reason.isEmpty()) {
            visible.append(&s);
        } else {
            hidden.append(enumName(type) + u": "_s + reason);
        }
    }
    // A stable sort keeps enum order for equal priorities, so the order shown does not vary
    // between calls.
    std::stable_sort(visible.begin(), visible.end(),
                     [](const SttEngineSpec* a, const SttEngineSpec* b) { return a->priority < b->priority; });
    QList<SttEngineType> types;
    QStringList names;
    for (const SttEngineSpec* s : visible) {
        types.append(s->type);
        names.append(enumName(s->type));
    }

    const QString tag = u"stt"_s;
    AppLog::log(u"[SttEngineRegistry] visibleTypes: platform="_s + enumName(platform) + u", stt="_s + boolText(sttAvailable) +
                    u", whisper="_s + boolText(whisperAvailable) + u", canary="_s + boolText(canaryAvailable) + u", exp="_s +
                    boolText(kExperimentalRuntimes) + u" → "_s + QString::number(types.size()) + u" visible ("_s +
                    names.join(u',') + u")"_s,
                tag, {}, {}, kLogInfo);
    for (const QString& line : hidden) AppLog::log(u"[SttEngineRegistry]   SKIP "_s + line, tag, {}, {}, kLogInfo);
    // An empty list is a valid result and is still returned; the warning gathers all the reasons
    // in one entry, so the cause can be found without the separate SKIP lines.
    if (types.isEmpty()) {
        AppLog::log(u"[SttEngineRegistry] WARNING: visibleTypes вернул пустой список. Пользователь не сможет выбрать "
                    u"ни одного STT движка. Причины: "_s +
                        hidden.join(u"; "_s),
                    tag, {}, {}, kLogWarn);
    }
    return types;
}

// Picks the non-experimental row with the lowest priority, at present gigaamRnnt with 0. Platform
// and loaded libraries play no part, so the result may be a type that visibleTypes leaves out; a
// caller that needs a usable engine has to check that separately.
SttEngineType SttEngineRegistry::defaultEngineType() {
    const SttEngineSpec* best = nullptr;
    for (const SttEngineSpec& s : all()) {
        if (s.experimental) continue;
        // The strict comparison lets the earlier row win when two priorities are equal.
        if (!best || s.priority < best->priority) best = &s;
    }
    // Happens only if the table is empty or holds nothing but experimental rows.
    if (!best) {
        AppLog::log(u"[stt-factory] defaultEngineType: нет кандидатов, hard fallback → whisper"_s, u"stt"_s, {}, {},
                    kLogWarn);
        return SttEngineType::whisper;
    }
    AppLog::log(u"[stt-factory] defaultEngineType: registry default → "_s + enumName(best->type), u"stt"_s, {}, {},
                kLogInfo);
    return best->type;
}

// The answer is listed by hand because it does not follow from needsWhisper:
// experimentalFasterWhisper counts as family although that flag is false in its row, and
// dualStream does not although the flag is true.
std::optional<bool> SttEngineRegistry::isWhisperFamily(SttEngineType type) {
    switch (type) {
    case SttEngineType::whisper:
    case SttEngineType::realtimeWhisper:
    case SttEngineType::whisperZedoravuLarge:
    case SttEngineType::realtimeZedoravu:
    case SttEngineType::experimentalFasterWhisper:
        return true;
    // There is no default case, so a compiler that warns about unhandled enum values can point out
    // a new type that was not sorted into either group.
    case SttEngineType::gigaamRnnt:
    case SttEngineType::dualStream:
    case SttEngineType::parakeetTdtV3:
    case SttEngineType::nemotronV35:
    case SttEngineType::gigaamRealtime:
    case SttEngineType::gigaamMultilingualCompact:
    case SttEngineType::gigaamMultilingualFlagship:
    case SttEngineType::canary180mFlash:
        return false;
    }
    // Reached only for a value that neither group names. The empty result means unknown, so
    // callers must not read it as false.
    return std::nullopt;
}

}  // namespace varnel
