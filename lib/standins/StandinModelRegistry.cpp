/*
 * Reports which speech model files are on disk and in what condition, from two fixed tables.
 * checkAllModels() takes each file entry through locate() and then stateOf(), while the catalogue
 * entries point to the same files by id through their components. No result is kept, so each check
 * opens the files again.
 */
#include "standins/StandinModelRegistry.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "stt/EngineConfig.h"

#include <QFile>
#include <QFileInfo>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// Smallest plausible whisper model: the magic and the hyper-parameters.
constexpr qint64 kHeaderBytes = 4 + 11 * 4;

// The length is tested before the content: a file under 48 bytes (4 + 44) is partial whatever it
// starts with. Valid means only that the length and the first four bytes fit; the rest is not
// read.
ModelFileState stateOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return ModelFileState::corrupted;
    if (file.size() < kHeaderBytes) return ModelFileState::partial;
    const QByteArray magic = file.read(4);
    // "ggml" as a little-endian 32-bit word.
    return magic == QByteArrayLiteral("lmgg") ? ModelFileState::valid : ModelFileState::corrupted;
}

}  // namespace

QStringList StandinModelRegistry::CatalogEntry::requiredComponents() const {
    QStringList ids;
    for (const Component& c : components) {
        if (!c.onDemand) ids << c.fileId;
    }
    return ids;
}

// The emptiness test is complete before the chosen branch runs, so the move cannot disturb it.
StandinModelRegistry::StandinModelRegistry(QString assetsBaseDir)
    : assetsBaseDir_(assetsBaseDir.isEmpty() ? AppPaths::assetBaseDir() : std::move(assetsBaseDir)) {}

QFuture<void> StandinModelRegistry::load() const {
    AppLog::debugPrint(u"[standin] ModelRegistry.load"_s);
    return readyFuture();
}

const QList<StandinModelRegistry::FileEntry>& StandinModelRegistry::fileEntries() const {
    // Built on the first call and kept until the program ends, which is what makes returning a
    // reference possible.
    static const QList<FileEntry> entries = {
        {u"whisper-base"_s, u"ggml-base.bin"_s},
        {u"whisper-base-q8_0"_s, u"ggml-base-q8_0.bin"_s},
        {u"whisper-tiny.en"_s, u"ggml-tiny.en.bin"_s},
        {u"whisper-tiny.en-q8_0"_s, u"ggml-tiny.en-q8_0.bin"_s},
    };
    return entries;
}

QList<StandinModelRegistry::CatalogEntry> StandinModelRegistry::visibleSttEntries() const {
    // Each component's id must match an id in fileEntries(), since that is the key under which
    // checkAllModels() reports the file's state.
    return {
        {u"realtime-whisper-base"_s, SttEngineType::realtimeWhisper, u"base"_s, {{u"whisper-base"_s, false}}},
        {u"realtime-whisper-tiny.en"_s, SttEngineType::realtimeWhisper, u"tiny.en"_s, {{u"whisper-tiny.en"_s, false}}},
    };
}

std::optional<QString> StandinModelRegistry::locate(const FileEntry& entry) const {
    return EngineConfig::findWhisperFile(entry.fileName, assetsBaseDir_);
}

QFuture<QMap<QString, ModelFileState>> StandinModelRegistry::checkAllModels() const {
    QMap<QString, ModelFileState> states;
    for (const FileEntry& entry : fileEntries()) {
        const std::optional<QString> path = locate(entry);
        // The map is sorted by id, so the table's order is not kept.
        states.insert(entry.id, path ? stateOf(*path) : ModelFileState::missing);
    }
    return readyFuture(states);
}

}  // namespace varnel
