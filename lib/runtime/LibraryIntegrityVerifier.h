#pragma once

#include "runtime/FileStamp.h"
#include "runtime/IntegrityAuditSink.h"
#include "runtime/LibraryIntegrityResult.h"

#include <QFuture>
#include <QHash>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace varnel {

// Knows the expected SHA-256 of library files (the bundle's checksum list and
// the stored runtime manifest; the manifest wins) and checks files against
// them, through a hash cache keyed by size and modification time that
// survives restarts. Safe to call from several threads.
class LibraryIntegrityVerifier : public std::enable_shared_from_this<LibraryIntegrityVerifier> {
public:
    struct HashCacheEntry {
        qint64 mtimeMs = 0;
        qint64 size = 0;
        QString sha256;
    };

    struct FromManifests {
        int bundleCount = 0;
        int runtimeCount = 0;
        std::shared_ptr<LibraryIntegrityVerifier> verifier;
    };

    // bundleBase ends with "/" (none: no bundle list). The hash cache lives
    // in appDataDir/runtime. Without an audit sink, failures go to a new
    // security audit log.
    static FromManifests fromManifestsSync(const std::optional<QString>& bundleBase, const QString& appDataDir,
                                           const QString& runtimeDir, IntegrityAuditSink audit);
    static QFuture<FromManifests> fromManifests(const std::optional<QString>& bundleBase, const QString& appDataDir,
                                                const QString& runtimeDir, IntegrityAuditSink audit);

    // Never throws. verify() runs the check off the calling thread.
    LibraryIntegrityResult verifySync(const QString& path);
    QFuture<LibraryIntegrityResult> verify(const QString& path);

    // For code that opens a library by path itself (the audio worker): checks
    // the file and throws LibraryIntegrityException when the check fails.
    void requireIntact(const QString& path);

    // Whether an expected digest is known for the path (after picking up a
    // runtime manifest renamed into place since it was read).
    bool hasExpected(const QString& path);
    // Re-reads the runtime manifest when its file changed; true when it did.
    bool refreshIfManifestChanged();
    // Grows every time the expected digests change.
    quint64 generation() const;

    QString cacheFilePath() const { return cacheFile_; }
    static QString normalise(const QString& path);
    static QString fileNameOf(const QString& path);

    // Readers of the two lists (exposed for tests).
    static QHash<QString, QString> readBundleList(const QString& bundleBase);
    static QHash<QString, QString> readRuntimeManifest(const QString& runtimeDir);

private:
    LibraryIntegrityVerifier() = default;

    std::optional<QString> expectedFor(const QString& normalisedPath);
    QString digestThroughCache(const QString& path, const QString& key);  // throws
    void loadCacheLocked();
    void writeCacheLocked();
    void record(const QString& fileName, const char* reason);
    void rebuildExpectedLocked();

    mutable std::mutex mutex_;
    QHash<QString, QString> bundleEntries_;
    QHash<QString, QString> runtimeEntries_;
    QHash<QString, QString> expected_;
    QString runtimeDir_;
    QString manifestPath_;
    FileStamp manifestStamp_;
    quint64 generation_ = 0;
    IntegrityAuditSink audit_;
    QString cacheFile_;
    bool cacheLoaded_ = false;
    QHash<QString, HashCacheEntry> cache_;
};

}  // namespace varnel
