/*
 * Resolves the default model to its first catalogue file and describes that file for downloading.
 * The catalogue lookup is kept for the life of the process, while the registry is asked again on
 * each call, so a changed registry entry is seen at the next call. A mutex guards the registry
 * override, which may be replaced between calls.
 */
#include "runtime/DefaultLlmModel.h"

#include "core/Errors.h"
#include "runtime/ModelCatalog.h"
#include "runtime/ModelRegistry.h"

#include <QMutex>
#include <optional>

namespace varnel {

namespace {

struct DefaultLlmState {
    QMutex mutex;
    std::shared_ptr<ModelRegistry> registry;
};

DefaultLlmState& defaultLlmState() {
    static DefaultLlmState state;
    return state;
}

// The catalogue row's first file, looked up once.
const ModelComponentFile& defaultLlmComponent() {
    // The result is kept even when it is empty, so a catalogue without the row makes each later
    // call throw as well.
    static const std::optional<ModelComponentFile> component = []() -> std::optional<ModelComponentFile> {
        const std::optional<ModelCatalogEntry> row = ModelCatalog::byId(QString::fromLatin1(DefaultLlmModel::kCatalogId));
        if (!row || row->components.isEmpty()) return std::nullopt;
        return row->components.first();
    }();
    if (!component) {
        throw StateError(QStringLiteral("в каталоге нет модели ") + QString::fromLatin1(DefaultLlmModel::kCatalogId) +
                         QStringLiteral(" с файлами"));
    }
    return *component;
}

// Returns a copy of the pointer taken under the lock, so the registry stays alive for the caller
// even if setRegistry replaces it meanwhile.
std::shared_ptr<ModelRegistry> defaultLlmRegistry() {
    DefaultLlmState& s = defaultLlmState();
    QMutexLocker lock(&s.mutex);
    return s.registry ? s.registry : ModelRegistry::instance();
}

}  // namespace

QString DefaultLlmModel::fileName() { return defaultLlmComponent().fileName; }

QString DefaultLlmModel::downloadUrl() { return fileEntry().url; }

QString DefaultLlmModel::displayName() {
    const std::optional<ModelCatalogEntry> row = ModelCatalog::byId(QString::fromLatin1(kCatalogId));
    return row ? row->name : QString();
}

ModelFileEntry DefaultLlmModel::fileEntry() {
    const ModelComponentFile& component = defaultLlmComponent();
    if (std::optional<ModelFileEntry> entry = defaultLlmRegistry()->byId(component.id)) return *entry;
    // Without a registry entry the catalogue row is copied field by field, so its url may be
    // empty.
    ModelFileEntry built;
    built.id = component.id;
    built.fileName = component.fileName;
    built.folder = component.folder;
    built.url = component.url;
    built.sizeBytes = component.sizeBytes;
    built.sha256 = component.sha256;
    built.type = component.type;
    return built;
}

// A null registry brings back the process-wide one.
void DefaultLlmModel::setRegistry(std::shared_ptr<ModelRegistry> registry) {
    DefaultLlmState& s = defaultLlmState();
    QMutexLocker lock(&s.mutex);
    s.registry = std::move(registry);
}

}  // namespace varnel
