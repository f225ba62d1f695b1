/*
 * Keeps the list of model files the program knows and works out where each one lies and what state
 * it is in. The built-in catalogue rows are flattened into the seed list; a manifest from the
 * cache or the server is then merged with a fresh seed into the overlay, which entries() prefers
 * once it is set. The paths port must be handed to init() before the first ensureLoaded(), because
 * the outcome of that call is stored and given to later callers. State checks look at file
 * lengths, not contents, and run synchronously, so their futures are already finished when
 * returned.
 */
#include "runtime/ModelRegistry.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/startup/CoTask.h"
#include "platform/AppPathsPort.h"
#include "runtime/CatalogService.h"
#include "runtime/ManifestErrorText.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ManifestSignatureError.h"
#include "runtime/ManifestWireForms.h"
#include "runtime/ModelCatalog.h"
#include "runtime/RuntimeEndpoints.h"

#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// Also passed straight to AppLog::log where an error text goes along as a third argument, which
// registryLog does not take.
const QString kTag = u"setup"_s;

void registryLog(const QString& message) { AppLog::log(message, kTag); }

// Parts joined with one "/" between them; empty parts are skipped.
QString joined(std::initializer_list<QString> parts) {
    QString path;
    for (QString part : parts) {
        if (part.isEmpty()) continue;
        if (path.isEmpty()) {
            // The first non-empty part is taken unchanged, so the leading "/" of an absolute path
            // survives.
            path = part;
            continue;
        }
        while (path.endsWith(u'/')) path.chop(1);
        while (part.startsWith(u'/')) part.remove(0, 1);
        // The slashes at the seam are trimmed first: "/data/" and "/models" give "/data/models",
        // and a bare "/" followed by "models" shrinks to "" and then becomes "/models".
        path += u'/' + part;
    }
    return path;
}

// The length of the file at path, none when nothing is there; throws on any
// other file-system error (a folder without search permission, …).
std::optional<qint64> lengthOf(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) == 0) return qint64(st.st_size);
    // errno is saved at once, since the calls that build the message may change it.
    const int error = errno;
    // ENOTDIR means that a parent in the path is a file and not a folder, so nothing can lie below
    // it; that counts as absent too.
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    throw VarnelError(QString::fromLocal8Bit(std::strerror(error)) + u": "_s + path);
}

QString metadataText(const ManifestComponent& c, const QString& key) {
    for (const auto& [k, v] : c.metadata) {
        if (k == key) return v;
    }
    return QString();
}

// Tells an absent key from one stored with an empty value; metadataText gives an empty string for
// both.
bool hasMetadata(const ManifestComponent& c, const QString& key) {
    for (const auto& [k, v] : c.metadata) {
        if (k == key) return true;
    }
    return false;
}

}  // namespace

ModelRegistry::ModelRegistry(Options options) : options_(std::move(options)) {}

std::shared_ptr<ModelRegistry> ModelRegistry::instance() {
    // The registry has to be owned by a shared_ptr, because load() and refreshInBackground() call
    // shared_from_this(), which throws for an object that no shared_ptr owns.
    static const auto registry = std::make_shared<ModelRegistry>();
    return registry;
}

void ModelRegistry::init(std::shared_ptr<AppPathsPort> paths) { paths_ = std::move(paths); }

QList<ModelCatalogEntry> ModelRegistry::catalogRows() const {
    return ModelCatalog::forBaseUrl(options_.baseUrl ? *options_.baseUrl : RuntimeEndpoints::configured().baseUrl);
}

// Reads the built-in rows and not entries(), so a loaded overlay does not change this list.
QList<ModelCatalogEntry> ModelRegistry::visibleSttEntries() const {
    return ModelCatalog::visibleOf(catalogRows(), ModelKind::stt);
}

// Gives one entry per component. The components of one row share its name and description; the
// other fields come from the component itself.
QList<ModelFileEntry> ModelRegistry::seedFrom(const QList<ModelCatalogEntry>& rows) {
    QList<ModelFileEntry> seed;
    for (const ModelCatalogEntry& row : rows) {
        for (const ModelComponentFile& c : row.components) {
            ModelFileEntry e;
            e.id = c.id;
            e.name = row.name;
            e.description = row.description;
            e.type = c.type;
            e.url = c.url;
            e.fileName = c.fileName;
            e.folder = c.folder;
            e.sizeBytes = c.sizeBytes;
            e.sha256 = c.sha256;
            e.bundled = c.bundled;
            e.onDemand = c.onDemand;
            e.convertVocabTxtToJson = c.convertVocabTxtToJson;
            e.keepBlank = c.keepBlank;
            e.group = c.group;
            e.quant = c.quant;
            e.license = c.license;
            seed << e;
        }
    }
    seed << ModelCatalog::sileroVadEntry();
    return seed;
}

QList<ModelFileEntry> ModelRegistry::entries() const {
    if (overlay_) return *overlay_;
    // The seed is built on first use and then kept, so the base URL in force at that moment stays
    // in it. The load builds its own seed and does not depend on this one.
    if (!seed_) seed_ = seedFrom(catalogRows());
    return *seed_;
}

// A linear search; the first entry wins if an id occurs twice.
std::optional<ModelFileEntry> ModelRegistry::byId(const QString& id) const {
    for (const ModelFileEntry& e : entries()) {
        if (e.id == id) return e;
    }
    return std::nullopt;
}

QList<ModelFileEntry> ModelRegistry::downloadableLlmModels() const {
    QList<ModelFileEntry> models;
    for (const ModelFileEntry& e : entries()) {
        if (e.type == ModelType::llm && !e.url.isEmpty()) models << e;
    }
    return models;
}

QString ModelRegistry::modelsDir() const {
    if (paths_) return joined({paths_->appDataDir(), u"models"_s});
    AppLog::debugPrint(u"[ModelRegistry] WARNING: init() не вызван, используем Linux fallback"_s);
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = u"/tmp"_s;
    return joined({home, u".local/share/varnel/models"_s});
}

// An entry with an empty folder lies directly in modelsDir, because joined() skips empty parts.
QString ModelRegistry::filePath(const ModelFileEntry& entry, const QString& modelsDir) {
    return joined({modelsDir, entry.folder, entry.fileName});
}

// The order matters to whisperStateNow, which stops at the first folder holding a valid copy.
// Without paths only the fallback models folder is searched.
QStringList ModelRegistry::searchFolders() const {
    if (!paths_) return {modelsDir()};
    return {joined({paths_->appDataDir(), u"runtime/models"_s}), joined({paths_->appDataDir(), u"models"_s}),
            joined({paths_->bundleBase(), u"models"_s})};
}

QString ModelRegistry::catalogCacheFile() const {
    return paths_ ? joined({paths_->appDataDir(), u"runtime"_s, u"catalog.json"_s}) : QString();
}

// Judges by length alone and follows symbolic links. With sizeBytes 1000, a file of 0 or 850 bytes
// is corrupted and one of 950 is valid; an entry with sizeBytes 0 accepts any file that is not
// empty.
ModelFileState ModelRegistry::stateNow(const ModelFileEntry& entry, const QString& path) {
    if (const std::optional<qint64> length = lengthOf(path)) {
        if (*length < 1) return ModelFileState::corrupted;
        // A converted vocabulary changes its size, so its size says nothing.
        if (!entry.convertVocabTxtToJson && entry.sizeBytes > 0 && double(*length) < 0.9 * double(entry.sizeBytes)) {
            return ModelFileState::corrupted;
        }
        return ModelFileState::valid;
    }
    // Reached only when the file itself is absent, so a leftover ".part" beside a finished file
    // does not affect the result.
    return lengthOf(path + u".part"_s) ? ModelFileState::partial : ModelFileState::missing;
}

// Turns a thrown file-system error into a failed future, so callers meet errors in one place only.
QFuture<ModelFileState> ModelRegistry::fileState(const ModelFileEntry& entry, const QString& path) {
    try {
        return readyFuture(stateNow(entry, path));
    } catch (...) {
        return failedFuture<ModelFileState>(std::current_exception());
    }
}

// Looks through the search folders in order and ends at the first valid copy. Failing that, a
// corrupted copy at the primary path outranks a partial one, and partial outranks missing. An
// error thrown by stateNow ends the search and reaches the caller.
ModelFileState ModelRegistry::whisperStateNow(const ModelFileEntry& entry, const QString& modelsDir) const {
    const QString primary = filePath(entry, modelsDir);
    bool homeCorrupted = false;
    bool partialSeen = false;
    for (const QString& folder : searchFolders()) {
        const QString path = folder + u'/' + entry.fileName;
        switch (stateNow(entry, path)) {
        case ModelFileState::valid:
            registryLog(u"[ModelRegistry] "_s + entry.id + u": OK ("_s + folder + u')');
            return ModelFileState::valid;
        case ModelFileState::corrupted:
            // A damaged copy in another search folder is passed over: it does not hide a good copy
            // further on and is not reported as corrupted. The comparison is textual, so modelsDir
            // must be spelled as in searchFolders().
            if (path == primary) homeCorrupted = true;
            break;
        case ModelFileState::partial: partialSeen = true; break;
        case ModelFileState::missing: break;
        }
    }
    if (homeCorrupted) {
        registryLog(u"[ModelRegistry] "_s + entry.id + u": повреждён в "_s + primary);
        return ModelFileState::corrupted;
    }
    return partialSeen ? ModelFileState::partial : ModelFileState::missing;
}

QFuture<ModelFileState> ModelRegistry::whisperFileState(const ModelFileEntry& entry, const QString& modelsDir) const {
    try {
        return readyFuture(whisperStateNow(entry, modelsDir));
    } catch (...) {
        return failedFuture<ModelFileState>(std::current_exception());
    }
}

QFuture<QMap<QString, ModelFileState>> ModelRegistry::checkAllModels() const {
    const QString models = modelsDir();
    // Both loops work on this one copy of the list, so the counts match the states gathered.
    const QList<ModelFileEntry> list = entries();
    QMap<QString, ModelFileState> states;
    for (const ModelFileEntry& e : list) {
        ModelFileState state;
        try {
            if (e.type == ModelType::sttWhisper) {
                state = whisperStateNow(e, models);
            } else {
                state = stateNow(e, filePath(e, models));
                registryLog(u"[ModelRegistry] "_s + e.id + u": "_s + enumName(state));
            }
        } catch (...) {
            // One unreadable entry must not hide the state of all the others.
            state = ModelFileState::corrupted;
            registryLog(u"[ModelRegistry] "_s + e.id + u": ошибка чтения ("_s + currentErrorText() + u')');
        }
        states.insert(e.id, state);
    }
    int required = 0;
    int valid = 0;
    int partial = 0;
    for (const ModelFileEntry& e : list) {
        // On-demand models get a state in the map but stay out of the summary. With five entries,
        // one of them on demand, three valid and one partial, the line says 3/4 and adds 1 as
        // partial.
        if (e.onDemand) continue;
        ++required;
        const ModelFileState s = states.value(e.id, ModelFileState::missing);
        if (s == ModelFileState::valid) ++valid;
        if (s == ModelFileState::partial) ++partial;
    }
    QString line = u"[ModelRegistry] Статус моделей: "_s + QString::number(valid) + u'/' + QString::number(required) + u" скачано"_s;
    if (partial >= 1) line += u", "_s + QString::number(partial) + u" частично"_s;
    registryLog(line);
    return readyFuture(states);
}

QString ModelRegistry::resolveUrl(const ManifestComponent& component, const std::optional<QString>& baseUrl) {
    return ManifestComponent::resolveUrl(component, baseUrl);
}

// Builds an entry from a server component, filling in from the seed entry with the same id when
// there is one. Name, address, size and hash come from the component; description, licence and the
// bundled flag come from the seed. Throws when the URL cannot be resolved.
ModelFileEntry ModelRegistry::entryFromComponent(const ManifestComponent& c, const std::optional<QString>& baseUrl,
                                                 const std::optional<ModelFileEntry>& seed) {
    ModelFileEntry e;
    e.id = c.id;
    e.name = c.displayName;
    if (seed) {
        e.description = seed->description;
    } else {
        // A description that is present but empty is kept as it is; only a missing key falls back
        // to the display name.
        e.description = hasMetadata(c, u"description"_s) ? metadataText(c, u"description"_s) : c.displayName;
    }
    switch (c.kind) {
    case ManifestComponentKind::sttModel: e.type = ModelType::sttWhisper; break;
    case ManifestComponentKind::llmModel: e.type = ModelType::llm; break;
    // Any other kind lands here; applyCatalog lets only ONNX models through besides the two kinds
    // above. The conversion flag marks the vocabulary among them.
    default: e.type = c.convertVocabTxtToJson ? ModelType::vocab : ModelType::sttOnnx; break;
    }
    e.url = resolveUrl(c, baseUrl);
    e.fileName = c.fileName();
    // The entry names the file as it is after conversion, so "vocab.txt" becomes "vocab.json" and
    // the state checks look for the converted file.
    if (c.convertVocabTxtToJson && e.fileName.endsWith(u".txt"_s)) {
        e.fileName.chop(4);
        e.fileName += u".json"_s;
    }
    const QString folder = ManifestWireForms::installFolder(c.kind);
    // Entry folders are relative to the models folder, so the seven characters of "models/" are
    // cut: "models/llm" gives "llm". A folder without that prefix, including plain "models", gives
    // an empty one.
    e.folder = folder.startsWith(u"models/"_s) ? folder.mid(7) : QString();
    e.sizeBytes = c.sizeBytes;
    e.sha256 = c.sha256;
    e.onDemand = c.onDemand;
    e.convertVocabTxtToJson = c.convertVocabTxtToJson;
    e.keepBlank = false;
    e.bundled = seed ? seed->bundled : false;
    // For the group the seed goes first and the metadata second; for quant, below, the component
    // goes first and the seed second.
    if (seed && seed->group) {
        e.group = seed->group;
    } else if (hasMetadata(c, u"model_group"_s)) {
        e.group = metadataText(c, u"model_group"_s);
    }
    e.quant = c.quant ? c.quant : (seed ? seed->quant : std::nullopt);
    if (seed) e.license = seed->license;
    return e;
}

// Keeps the seed's order. An entry whose id the server also lists is rebuilt from the component,
// one it does not list stays as it was, and ids new to the seed follow in the server's order. One
// bad URL throws and gives no list at all, so callers set the overlay only from a complete result.
QList<ModelFileEntry> ModelRegistry::applyCatalog(const std::optional<QString>& baseUrl, const QList<ModelFileEntry>& seed,
                                                  const QList<ManifestComponent>& components) {
    // Components of other kinds are not model files and are dropped before any id is compared.
    QList<ManifestComponent> kept;
    for (const ManifestComponent& c : components) {
        if (c.kind == ManifestComponentKind::sttModel || c.kind == ManifestComponentKind::onnxModel ||
            c.kind == ManifestComponentKind::llmModel) {
            kept << c;
        }
    }
    // The pointer leads into kept, so kept must not change while one is in use.
    auto keptById = [&kept](const QString& id) -> const ManifestComponent* {
        for (const ManifestComponent& c : kept) {
            if (c.id == id) return &c;
        }
        return nullptr;
    };
    QList<ModelFileEntry> result;
    QSet<QString> seen;
    for (const ModelFileEntry& e : seed) {
        seen.insert(e.id);
        const ManifestComponent* c = keptById(e.id);
        result << (c ? entryFromComponent(*c, baseUrl, e) : e);
    }
    for (const ManifestComponent& c : kept) {
        if (!seen.contains(c.id)) result << entryFromComponent(c, baseUrl, std::nullopt);
    }
    return result;
}

void ModelRegistry::setOverlay(QList<ModelFileEntry> list) {
    overlay_ = std::make_shared<const QList<ModelFileEntry>>(std::move(list));
}

QFuture<void> ModelRegistry::ensureLoaded() {
    // Storing the future makes the load happen once, even when several callers ask before it
    // finishes. A call made without paths stores a finished future as well, so a later init() does
    // not start a load.
    if (!loading_) loading_ = load();
    return *loading_;
}

QFuture<void> ModelRegistry::load() {
    if (!paths_) {
        registryLog(u"[ModelRegistry] ensureLoaded: init() без путей → seed-only"_s);
        return readyFuture();
    }
    auto catalog = options_.catalogService ? options_.catalogService() : std::make_shared<CatalogService>();
    const QString cacheFile = catalogCacheFile();
    // The coroutine takes its state as parameters and not as captures: parameters are copied into
    // its frame, while the lambda object is gone after this statement. Holding self keeps the
    // registry alive across each co_await.
    return [](std::shared_ptr<ModelRegistry> self, std::shared_ptr<CatalogService> catalog, QString cacheFile) -> CoTask {
        const QList<ModelFileEntry> seed = seedFrom(self->catalogRows());
        try {
            // A cached catalogue is enough to finish the load; the network is then asked in the
            // background. With no cached copy, or an error in reading or applying it, control
            // falls through to the blocking fetch below.
            QFuture<std::optional<VerifiedManifest>> reading = catalog->readCachedCatalog(cacheFile);
            const std::optional<VerifiedManifest> cached = co_await reading;
            if (cached) {
                QList<ModelFileEntry> list = applyCatalog(cached->manifest.baseUrl, seed, cached->manifest.components);
                const qsizetype n = list.size();
                self->setOverlay(std::move(list));
                registryLog(u"[ModelRegistry] ensureLoaded: overlay из кэша ("_s + QString::number(n) + u" записей, server v"_s +
                    cached->manifest.version + u") — сетевое обновление в фоне"_s);
                // Not awaited, so callers of ensureLoaded() do not wait for the server when a
                // cached copy was usable.
                UncaughtErrors::detach(self->refreshInBackground(catalog, cacheFile));
                co_return;
            }
        } catch (...) {
            const QString error = currentManifestErrorText();
            AppLog::log(u"[ModelRegistry] ensureLoaded: cache read error ("_s + error + u") — идём в сеть блокирующе"_s, kTag,
                        error);
        }
        try {
            QFuture<std::optional<RuntimeManifest>> fetching = catalog->fetchWithCache(cacheFile);
            const std::optional<RuntimeManifest> fetched = co_await fetching;
            // No overlay is set on this path or in the handler below, so entries() goes on
            // returning the seed.
            if (!fetched) {
                registryLog(u"[ModelRegistry] ensureLoaded: нет server/cache → seed-only"_s);
                co_return;
            }
            QList<ModelFileEntry> list = applyCatalog(fetched->baseUrl, seed, fetched->components);
            const qsizetype n = list.size();
            self->setOverlay(std::move(list));
            registryLog(u"[ModelRegistry] ensureLoaded: overlay активен ("_s + QString::number(n) + u" записей, server v"_s +
                fetched->version + u')');
        } catch (...) {
            const QString error = currentManifestErrorText();
            AppLog::log(u"[ModelRegistry] ensureLoaded: ошибка ("_s + error + u") → seed-only"_s, kTag, error);
        }
    }(shared_from_this(), std::move(catalog), cacheFile)
               .future();
}

// Runs after an overlay from the cache is in place. If the server gives nothing or something
// throws, that overlay stays in use.
QFuture<void> ModelRegistry::refreshInBackground(std::shared_ptr<CatalogService> catalog, QString cacheFile) {
    return [](std::shared_ptr<ModelRegistry> self, std::shared_ptr<CatalogService> catalog, QString cacheFile) -> CoTask {
        try {
            QFuture<std::optional<VerifiedManifest>> fetching = catalog->fetchServerCatalog(CatalogService::kServerTimeoutMs);
            const std::optional<VerifiedManifest> fetched = co_await fetching;
            if (!fetched) co_return;
            QString error;
            // A failed cache write is only logged; the fetched catalogue still takes effect for
            // this run.
            if (!CatalogService::writeCache(cacheFile, fetched->rawBytes, &error)) {
                registryLog(u"[ModelRegistry] background refresh: cache write failed ("_s + error + u')');
            }
            // Starts again from a fresh seed and not from the current overlay, so entries that
            // only the cached catalogue had do not linger.
            self->setOverlay(applyCatalog(fetched->manifest.baseUrl, seedFrom(self->catalogRows()), fetched->manifest.components));
            registryLog(u"[ModelRegistry] background refresh: overlay обновлён (server v"_s + fetched->manifest.version + u')');
        } catch (...) {
            const QString error = currentManifestErrorText();
            AppLog::log(u"[ModelRegistry] background refresh failed ("_s + error + u") — используем cached"_s, kTag, error);
        }
    }(shared_from_this(), std::move(catalog), std::move(cacheFile))
               .future();
}

}  // namespace varnel
