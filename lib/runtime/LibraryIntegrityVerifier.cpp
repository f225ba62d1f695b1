/*
 * Checks library files against expected SHA-256 digests merged from two JSON lists. verifySync
 * first picks up a changed runtime manifest, then looks up the path, and hashes the file through a
 * disk-backed cache before comparing. Failures go to the audit sink and come back as a status,
 * which requireIntact turns into an exception. One mutex guards the digests, the generation and
 * the hash cache; methods ending in Locked rely on their caller for it, and it is not held while a
 * library is hashed or a failure is recorded.
 */
#include "runtime/LibraryIntegrityVerifier.h"

#include "core/AppLog.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "runtime/FileDigest.h"
#include "runtime/LibraryIntegrityException.h"
#include "runtime/ManifestWireForms.h"
#include "runtime/RuntimeManifest.h"
#include "storage/security/SecurityAuditLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace varnel {

// Gives the key form shared by the digest maps and the hash cache. Just the separators change:
// "..", links and letter case stay as they are, so a lookup must spell the path the way the
// manifest readers build it.
QString LibraryIntegrityVerifier::normalise(const QString& path) {
    QString p = path;
    p.replace(u'\\', u'/');
    return p;
}

QString LibraryIntegrityVerifier::fileNameOf(const QString& path) {
    const qsizetype i = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return i < 0 ? path : path.mid(i + 1);
}

QHash<QString, QString> LibraryIntegrityVerifier::readBundleList(const QString& bundleBase) {
    QHash<QString, QString> out;
    const QString prefix = bundleBase.endsWith(u'/') ? bundleBase : bundleBase + u'/';
    const QString file = prefix + QStringLiteral("libs/libs_manifest.json");
    AppLog::debugPrint(QStringLiteral("[integrity] T5 bundled manifest candidate: ") + file);
    QFile f(file);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return out;
    const QByteArray bytes = f.readAll();
    try {
        const Json root = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!root.is_object()) return out;
        for (auto it = root.begin(); it != root.end(); ++it) {
            if (!it->is_string()) continue;
            out.insert(normalise(prefix + QString::fromStdString(it.key())), QString::fromStdString(it->get<std::string>()));
        }
    } catch (const std::exception&) {
        // A parse error gives an empty list, the same result as having no file.
        return {};
    }
    AppLog::debugPrint(QStringLiteral("[integrity] T5 bundled manifest loaded: %1 (%2 path entries)").arg(file).arg(out.size()));
    return out;
}

// Keeps the components whose kind counts as runtime, keyed by their path under runtimeDir. A
// missing manifest gives an empty list, and so does one that cannot be opened or parsed.
QHash<QString, QString> LibraryIntegrityVerifier::readRuntimeManifest(const QString& runtimeDir) {
    QHash<QString, QString> out;
    const QString file = runtimeDir + QStringLiteral("/manifest.json");
    AppLog::debugPrint(QStringLiteral("[integrity] T5 runtime manifest candidate: ") + file);
    QFile f(file);
    if (!f.exists()) return out;
    try {
        // Thrown so that a failed open takes the same logged exit as a failed parse.
        if (!f.open(QIODevice::ReadOnly)) throw VarnelError(f.errorString());
        const RuntimeManifest m = RuntimeManifest::parse(f.readAll());
        for (const auto& c : m.components) {
            if (!ManifestWireForms::isRuntime(c.kind)) continue;
            out.insert(normalise(c.runtimePath(runtimeDir)), c.sha256);
        }
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[integrity] T5 runtime manifest пропущен: ") + errorText(e));
        return {};
    }
    AppLog::debugPrint(QStringLiteral("[integrity] T5 runtime manifest loaded: %1 (%2 path entries)").arg(file).arg(out.size()));
    return out;
}

LibraryIntegrityVerifier::FromManifests LibraryIntegrityVerifier::fromManifestsSync(
    const std::optional<QString>& bundleBase, const QString& appDataDir, const QString& runtimeDir,
    IntegrityAuditSink audit) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<LibraryIntegrityVerifier> v(new LibraryIntegrityVerifier());
    if (bundleBase) v->bundleEntries_ = readBundleList(*bundleBase);
    v->runtimeDir_ = runtimeDir;
    v->manifestPath_ = runtimeDir + QStringLiteral("/manifest.json");
    // The stamp is taken before the manifest is read. If the file is replaced between the two
    // steps, the stored stamp is the older one and the next refresh reads the manifest again; in
    // the opposite order the replacement could go unnoticed.
    v->manifestStamp_ = FileStamp::of(v->manifestPath_);
    v->runtimeEntries_ = readRuntimeManifest(runtimeDir);
    // No lock is needed yet because no other thread can reach the new object.
    v->rebuildExpectedLocked();
    // Without a given audit log the failures go to a new one over the
    // application paths (it appends to the same daily files).
    v->audit_ = audit ? std::move(audit) : IntegrityAudit::over(std::make_shared<SecurityAuditLog>());
    v->cacheFile_ = appDataDir + QStringLiteral("/runtime/integrity_hash_cache.json");
    FromManifests r;
    r.bundleCount = static_cast<int>(v->bundleEntries_.size());
    r.runtimeCount = static_cast<int>(v->runtimeEntries_.size());
    r.verifier = std::move(v);
    return r;
}

QFuture<LibraryIntegrityVerifier::FromManifests> LibraryIntegrityVerifier::fromManifests(
    const std::optional<QString>& bundleBase, const QString& appDataDir, const QString& runtimeDir,
    IntegrityAuditSink audit) {
    // The lambda captures copies, so the caller's arguments may go away before the task runs.
    return QtConcurrent::run([=]() { return fromManifestsSync(bundleBase, appDataDir, runtimeDir, audit); });
}

// Starts from the bundle's entries and lets the runtime manifest overwrite equal keys. The caller
// holds mutex_ unless the object is not shared yet. The generation grows on each rebuild, even if
// the digests turn out equal.
void LibraryIntegrityVerifier::rebuildExpectedLocked() {
    expected_ = bundleEntries_;
    for (auto it = runtimeEntries_.cbegin(); it != runtimeEntries_.cend(); ++it) expected_.insert(it.key(), it.value());
    ++generation_;
}

// The lock covers both the comparison and the reload, so threads that arrive together reload once
// and no lookup sees a half-built map. A manifest that can no longer be read contributes no
// entries, which leaves the bundle's digests in place.
bool LibraryIntegrityVerifier::refreshIfManifestChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (manifestPath_.isEmpty()) return false;
    const FileStamp now = FileStamp::of(manifestPath_);
    if (now == manifestStamp_) return false;
    manifestStamp_ = now;
    runtimeEntries_ = readRuntimeManifest(runtimeDir_);
    rebuildExpectedLocked();
    return true;
}

quint64 LibraryIntegrityVerifier::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

// Returns a copy made under the lock, so a later rebuild cannot change the digest a check is
// working with.
std::optional<QString> LibraryIntegrityVerifier::expectedFor(const QString& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = expected_.constFind(key);
    if (it == expected_.cend()) return std::nullopt;
    return it.value();
}

bool LibraryIntegrityVerifier::hasExpected(const QString& path) {
    refreshIfManifestChanged();
    return expectedFor(normalise(path)).has_value();
}

// Called without mutex_ held, because the sink may wait for a disk write and would otherwise stall
// the other checks.
void LibraryIntegrityVerifier::record(const QString& fileName, const char* reason) {
    if (!audit_) return;
    QVariantMap details;  // keys in this order: event, library, reason
    details.insert(QStringLiteral("event"), QStringLiteral("native_lib_integrity_fail"));
    details.insert(QStringLiteral("library"), fileName);
    details.insert(QStringLiteral("reason"), QString::fromLatin1(reason));
    try {
        audit_(AuditEventType::custom, AuditSeverity::warning, details);
    } catch (...) {
        // The audit log never changes the status returned.
    }
}

LibraryIntegrityResult LibraryIntegrityVerifier::verifySync(const QString& path) {
    refreshIfManifestChanged();
    const QString name = fileNameOf(path);
    const QString key = normalise(path);
    const std::optional<QString> expected = expectedFor(key);
    // A path without an expected digest is not a failure: nothing is recorded and requireIntact
    // does not throw for it.
    if (!expected) return {path, LibraryIntegrityStatus::skippedUnknown};
    const FileStamp stamp = FileStamp::of(path);
    // Absence and a failed stat are kept apart: the first is reported as missing, the second goes
    // on to the io_error branch below.
    if (!stamp.exists && !stamp.statFailed) {
        record(name, "missing");
        return {path, LibraryIntegrityStatus::failedMissing};
    }
    QString digest;
    try {
        if (stamp.statFailed) throw FileReadError(QStringLiteral("stat failed"));
        digest = digestThroughCache(path, key);
    } catch (...) {
        // Reached for whatever the digest step throws, including a file that disappears after the
        // stamp above was taken.
        record(name, "io_error");
        return {path, LibraryIntegrityStatus::failedIoError};
    }
    if (sha256Equals(digest, expected)) return {path, LibraryIntegrityStatus::verified};
    record(name, "sha_mismatch");
    return {path, LibraryIntegrityStatus::failedMismatch};
}

void LibraryIntegrityVerifier::requireIntact(const QString& path) {
    const LibraryIntegrityResult r = verifySync(path);
    if (r.isFailure()) {
        AppLog::debugPrint(QStringLiteral("[FfiLoader] ОТКАЗ загрузки (integrity %1): %2").arg(enumName(r.status), path));
        throw LibraryIntegrityException(r);
    }
}

QFuture<LibraryIntegrityResult> LibraryIntegrityVerifier::verify(const QString& path) {
    // Keeps the verifier alive until the task ends. This needs an owning shared_ptr, which the
    // factory provides.
    auto self = shared_from_this();
    return QtConcurrent::run([self, path]() { return self->verifySync(path); });
}

// Holds the lock for the cache steps but not for hashing, so a large file does not block checks of
// others. Two threads may therefore hash the same file at once; each then stores its own result
// under the same key.
QString LibraryIntegrityVerifier::digestThroughCache(const QString& path, const QString& key) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loadCacheLocked();
    }
    // Taken before hashing, so a file modified meanwhile is stored under its earlier stamp, and a
    // new size or modification time causes a miss next time.
    const FileStamp stamp = FileStamp::of(path);
    if (!stamp.exists) throw FileReadError(QStringLiteral("файл исчез: ") + path);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = cache_.constFind(key);
        if (it != cache_.cend() && it->mtimeMs == stamp.mtimeMs && it->size == stamp.size) return it->sha256;
    }
    const QString digest = sha256OfFile(path);
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.insert(key, HashCacheEntry{stamp.mtimeMs, stamp.size, digest});
    writeCacheLocked();
    return digest;
}

void LibraryIntegrityVerifier::loadCacheLocked() {
    if (cacheLoaded_) return;
    // Set before reading, so a missing or malformed cache file is tried once and the verifier goes
    // on with an empty cache.
    cacheLoaded_ = true;
    cache_.clear();
    QFile f(cacheFile_);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = f.readAll();
    try {
        const Json root = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!root.is_object()) return;
        // Entries gather in a local map and replace cache_ at the end, so an early return leaves
        // no partial cache behind.
        QHash<QString, HashCacheEntry> loaded;
        for (auto it = root.begin(); it != root.end(); ++it) {
            const Json& e = *it;
            if (!e.is_object()) return;
            auto m = e.find("mtimeMs");
            auto s = e.find("size");
            auto h = e.find("sha256");
            if (m == e.end() || !m->is_number_integer() || s == e.end() || !s->is_number_integer() || h == e.end() ||
                !h->is_string()) {
                return;  // one malformed member disregards the whole file
            }
            loaded.insert(QString::fromStdString(it.key()),
                          HashCacheEntry{m->get<qint64>(), s->get<qint64>(), QString::fromStdString(h->get<std::string>())});
        }
        cache_ = std::move(loaded);
    } catch (const std::exception&) {
        cache_.clear();
    }
}

void LibraryIntegrityVerifier::writeCacheLocked() {
    // Writing before the load would replace the stored entries with just those in memory.
    if (!cacheLoaded_) return;
    OrderedJson root = OrderedJson::object();
    QStringList keys = cache_.keys();
    // QHash has no fixed order; sorting makes equal caches produce their members in the same
    // order.
    keys.sort();
    for (const QString& k : keys) {
        const HashCacheEntry& e = cache_[k];
        OrderedJson o = OrderedJson::object();
        o["mtimeMs"] = e.mtimeMs;
        o["size"] = e.size;
        o["sha256"] = e.sha256.toStdString();
        root[k.toStdString()] = o;
    }
    const std::string text = root.dump();
    // A temporary file in the same folder renamed over the cache: writers of
    // several verifiers (main side, workers) never leave a mix of two texts.
    QDir().mkpath(QFileInfo(cacheFile_).absolutePath());
    AtomicFile::write(cacheFile_, QByteArray::fromStdString(text), 0644);
}

}  // namespace varnel
