#pragma once

#include "core/enums/Enums.h"
#include "runtime/LegacyMigrationProposal.h"
#include "runtime/MigrationResult.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

namespace varnel {

// Moves the model files of the old layout, where models lay in the program's
// own folder (the legacy root, the loader's asset base folder), into the
// runtime folders: speech models to "models", language models to
// "models/llm". Never overwrites a file that differs and deletes a source
// only once the target holds its exact size. Each non-empty run appends a
// record to "migration-log.json". Lines go to AppLog with the tag "runtime".
//
// In this build the legacy root is the program's current asset folder, whose
// models/ holds the shipped whisper models: the detection passes over every
// file named like a bundled entry of the model registry, and migrate never
// deletes a file under the legacy root that the last detect did not list.
class MonolithicInstallMigrator {
public:
    // Renames from onto to: 0 on success, else the OS error code (errno).
    using RenameFunction = std::function<int(const QString& from, const QString& to)>;

    struct Options {
        // Empty: a rename that never replaces an existing file.
        RenameFunction rename = {};
        // The file names the program ships; empty: the model registry's
        // bundled entries.
        std::function<QStringList()> bundledFileNames = {};
        // Microseconds since the epoch, for the log; empty: the system clock.
        std::function<qint64()> clock = {};
        // Called on the copying thread after each chunk of a cross-device
        // copy with the bytes copied so far.
        std::function<void(qint64 copied)> afterCopyChunk = {};
    };

    MonolithicInstallMigrator(QString legacyRoot, QString runtimeRoot);
    MonolithicInstallMigrator(QString legacyRoot, QString runtimeRoot, Options options);

    const QString& legacyRoot() const { return legacyRoot_; }
    const QString& runtimeRoot() const { return runtimeRoot_; }
    QString logPath() const;

    // Lists the legacy model files: legacy root + "/models" for ".bin", then
    // ".onnx" (speech models), then "/models/llm" for ".gguf" (language
    // models); plain files directly inside, size above 0, sorted by name in
    // each pass. A missing legacy root gives the empty proposal. An
    // unreadable speech model is logged and skipped; an error in the
    // language-model folder is thrown.
    LegacyMigrationProposal detect();

    // Moves the artifacts one after another on a worker thread; never fails.
    QFuture<MigrationResult> migrate(const LegacyMigrationProposal& proposal);

    // Artifacts by kind: kinds in the order of their first artifact,
    // artifacts in proposal order.
    static QList<std::pair<LegacyArtifactKind, QList<LegacyArtifact>>> groupByKind(
        const LegacyMigrationProposal& proposal);
    // The target folder of a kind, relative to the runtime root.
    static QString targetSubdir(LegacyArtifactKind kind);
    // The default rename: renameat2 with RENAME_NOREPLACE (a plain rename
    // after a check where the file system has no such flag).
    static int renameNoReplace(const QString& from, const QString& to);

private:
    MigrationResult migrateNow(const LegacyMigrationProposal& proposal, const QSet<QString>& listed) const;
    bool migrateOne(const LegacyArtifact& artifact, const QSet<QString>& listed) const;
    bool copyAcross(const LegacyArtifact& artifact, const QString& target) const;
    bool isUnderLegacyRoot(const QString& path) const;

    QString legacyRoot_;
    QString runtimeRoot_;
    Options options_;
    QSet<QString> listed_;  // cleaned paths the last detect returned
};

}  // namespace varnel
