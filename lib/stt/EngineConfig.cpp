/*
 * Turns an engine type into the paths and parameters of its installed model by probing files under
 * the data folder and, for whisper files, the assets folder. forType() picks the family's rule,
 * and small helpers fill the record or return none when the probed file is absent. Types with a
 * language fixed here keep it; the others leave it unset, so that withInterfaceLanguage() can fill
 * it later. The remaining functions adjust a finished record or its tuning without touching the
 * disk.
 */
#include "stt/EngineConfig.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "runtime/WhisperModelRegistry.h"

#include <QDir>
#include <QFileInfo>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

bool isFile(const QString& path) { return QFileInfo(path).isFile(); }
bool isDir(const QString& path) { return QFileInfo(path).isDir(); }

QString inS(const QString& name) { return EngineConfig::speechModelsDir() + u'/' + name; }

// An ONNX engine model named by a common prefix in the speech-model folder.
std::optional<EngineConfig> prefixModel(const QString& prefix, const QVariantMap& tuning) {
    // Only the encoder decides whether the model counts as installed; the voice detector and
    // vocabulary paths are filled in without a check.
    if (!isFile(inS(prefix + u"_encoder.onnx"_s))) return std::nullopt;
    EngineConfig c;
    // The path is the bare prefix and names no file itself: prefix "nemotron_v35" is probed as
    // "nemotron_v35_encoder.onnx", but stored without the ending.
    c.modelPath = inS(prefix);
    c.vadModelPath = inS(u"silero-vad-v5.onnx"_s);
    c.vocabPath = inS(prefix + u"_vocab.json"_s);
    c.tuning = tuning;
    return c;
}

// A model held in one file: unlike prefixModel(), modelPath is the probed file itself, and the
// vocabulary has a name of its own.
std::optional<EngineConfig> ctcModel(const QString& file, const QString& vocab, const QVariantMap& tuning) {
    if (!isFile(inS(file))) return std::nullopt;
    EngineConfig c;
    c.modelPath = inS(file);
    c.vadModelPath = inS(u"silero-vad-v5.onnx"_s);
    c.vocabPath = inS(vocab);
    c.tuning = tuning;
    return c;
}

// Passes a missing path on as no configuration, so callers can hand over a search result directly.
std::optional<EngineConfig> whisperFile(const std::optional<QString>& path, const QVariantMap& tuning,
                                        std::optional<QString> language = std::nullopt) {
    if (!path) return std::nullopt;
    EngineConfig c;
    c.modelPath = *path;
    c.language = std::move(language);
    c.tuning = tuning;
    return c;
}

void announce(const QString& what, const std::optional<QString>& path) {
    if (path) AppLog::debugPrint(u"[stt-factory] "_s + what + u" модель: "_s + QFileInfo(*path).fileName());
}

}  // namespace

QString EngineConfig::appSupportDir() { return AppPaths::dataDir(); }
QString EngineConfig::modelsDir() { return appSupportDir() + u"/models"_s; }
QString EngineConfig::speechModelsDir() { return modelsDir() + u"/stt"_s; }

QStringList EngineConfig::whisperModelDirs(const QString& assetsBaseDir) {
    // No separator is put before the last "models", so a base folder has to bring its own trailing
    // slash: "/opt/app/" gives "/opt/app/models", and an empty base gives the relative "models".
    return {appSupportDir() + u"/runtime/models"_s, appSupportDir() + u"/models"_s, assetsBaseDir + u"models"_s};
}

std::optional<QString> EngineConfig::findWhisperFile(const QString& fileName, const QString& assetsBaseDir) {
    for (const QString& dir : whisperModelDirs(assetsBaseDir)) {
        const QString path = dir + u'/' + fileName;
        if (isFile(path)) return path;
    }
    return std::nullopt;
}

std::optional<QString> EngineConfig::whisperModelFile(const QString& assetsBaseDir,
                                                      const std::optional<QString>& whisperModelId) {
    if (whisperModelId && !whisperModelId->isEmpty()) {
        // The whisper registry's file for the id; an id without a row has
        // no file (so no id can name a path of its own).
        if (const std::optional<WhisperModelType> type = WhisperModelRegistry::byShortId(*whisperModelId)) {
            // A known id whose file is not installed does not end the search; it goes on with the
            // defaults below.
            if (auto found = findWhisperFile(WhisperModelRegistry::fileNameOf(*type), assetsBaseDir)) return found;
        }
    }
    // The name ranks above the folder: all folders are searched for the first name before the
    // second is tried, so a preferred model in the last folder wins over a lesser one in the
    // first.
    for (const QString& name : {u"ggml-zedoravu-turbo.bin"_s, u"ggml-large-v3-turbo.bin"_s, u"ggml-small.bin"_s}) {
        if (auto found = findWhisperFile(name, assetsBaseDir)) return found;
    }
    return std::nullopt;
}

std::optional<EngineConfig> EngineConfig::forType(SttEngineType type, const QString& assetsBaseDir,
                                                  const QVariantMap& tuning, std::optional<ModelFormat> format,
                                                  const std::optional<QString>& whisperModelId) {
    switch (type) {
    case SttEngineType::gigaamRnnt:
    case SttEngineType::dualStream:
    case SttEngineType::gigaamRealtime: {
        auto c = prefixModel(u"v3_e2e_rnnt"_s, tuning);
        // An unset format also differs from onnx, so the MLX files are offered unless ONNX was
        // asked for explicitly. The ONNX encoder is still required, since without it there is no
        // record to add them to.
        if (c && format != ModelFormat::onnx) {
            const QString weights = inS(u"v3_e2e_rnnt_mlx.safetensors"_s);
            const QString vocab = inS(u"v3_e2e_rnnt_vocab.json"_s);
            // Each MLX path is set only when its file exists, so one may be present without the
            // other.
            if (isFile(weights)) c->mlxWeightsPath = weights;
            if (isFile(vocab)) c->mlxVocabPath = vocab;
        }
        return c;
    }
    case SttEngineType::parakeetTdtV3: return prefixModel(u"parakeet_tdt_v3"_s, tuning);
    case SttEngineType::nemotronV35: return prefixModel(u"nemotron_v35"_s, tuning);
    case SttEngineType::gigaamMultilingualCompact:
        return ctcModel(u"multilingual_ctc.int8.onnx"_s, u"multilingual_ctc_vocab.json"_s, tuning);
    case SttEngineType::gigaamMultilingualFlagship:
        return ctcModel(u"multilingual_large_ctc.int8.onnx"_s, u"multilingual_large_ctc_vocab.json"_s, tuning);
    case SttEngineType::canary180mFlash: {
        const QString dir = modelsDir() + u"/canary-180m-flash"_s;
        // Both halves of the model must be there; the tokens file is named below without being
        // probed.
        if (!isDir(dir) || !isFile(dir + u"/encoder.int8.onnx"_s) || !isFile(dir + u"/decoder.int8.onnx"_s)) {
            return std::nullopt;
        }
        EngineConfig c;
        c.modelPath = dir;
        c.vocabPath = dir + u"/tokens.txt"_s;
        c.tuning = tuning;
        return c;
    }
    case SttEngineType::experimentalFasterWhisper: {
        const QString dir = modelsDir() + u"/stt/faster-whisper-zedoravu-turbo-int8"_s;
        // The folder alone is enough here; its contents are not looked at.
        if (!isDir(dir)) return std::nullopt;
        EngineConfig c;
        c.modelPath = dir;
        c.language = u"ru"_s;
        c.tuning = tuning;
        return c;
    }
    case SttEngineType::whisper: {
        const auto path = whisperModelFile(assetsBaseDir, whisperModelId);
        announce(u"Whisper"_s, path);
        return whisperFile(path, tuning);
    }
    case SttEngineType::realtimeWhisper: {
        // The f16 file is preferred whatever model id was given; the id counts only when that file
        // is absent.
        auto path = findWhisperFile(u"ggml-zedoravu-turbo-f16.bin"_s, assetsBaseDir);
        if (!path) path = whisperModelFile(assetsBaseDir, whisperModelId);
        announce(u"RealtimeWhisper"_s, path);
        return whisperFile(path, tuning);
    }
    case SttEngineType::whisperZedoravuLarge:
    case SttEngineType::realtimeZedoravu: {
        const auto path = findWhisperFile(u"ggml-zedoravu-large-v3.bin"_s, assetsBaseDir);
        // There is no fall back to the default whisper files: without this model the type has no
        // configuration, and the log says so.
        if (!path) {
            AppLog::log(u"[stt-factory] Zedoravu Large модель не найдена ни в runtime/models, ни в models, ни в bundle "
                        u"(запустите scripts/download_zedoravu_large.sh)"_s,
                        u"stt"_s, {}, {}, kLogWarn);
            return std::nullopt;
        }
        announce(u"Zedoravu Large"_s, path);
        return whisperFile(path, tuning, u"ru"_s);
    }
    }
    // Every case above returns, so only a value without a case gets here.
    return std::nullopt;
}

EngineConfig EngineConfig::withInterfaceLanguage(const EngineConfig& config, const QString& interfaceLanguage) {
    EngineConfig c = config;
    // When the interface language is blank as well, the copy stays as it was. The language taken
    // over is trimmed, a configured one is left untouched.
    if ((!c.language || c.language->trimmed().isEmpty()) && !interfaceLanguage.trimmed().isEmpty()) {
        c.language = interfaceLanguage.trimmed();
    }
    return c;
}

EngineConfig EngineConfig::withTuning(const EngineConfig& config, const QVariantMap& tuning) {
    EngineConfig copy = config;
    copy.tuning = tuning;
    return copy;
}

void EngineConfig::previewsFollowPill(QVariantMap& tuning, SttEngineType type, OverlayPillStylePreference pill) {
    static const QString key = QStringLiteral("short_preview_enabled");
    // The test is for the key's presence, not its value, so a configured true survives too. For
    // the transcript pill nothing is inserted.
    if (type != SttEngineType::realtimeWhisper || pill == OverlayPillStylePreference::transcript || tuning.contains(key)) {
        return;
    }
    tuning.insert(key, false);
}

}  // namespace varnel
