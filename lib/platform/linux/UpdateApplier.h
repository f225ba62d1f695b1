#pragma once

#include "platform/UpdateApplyPort.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace varnel {

// The in-place update of the AppImage the program runs from ($APPIMAGE).
// The release is downloaded into "<cache>/updates" (0700, the file 0600),
// checked against its SHA-256 and copied beside the bundle as "<bundle>.new".
// Before the swap the journal "<cache>/updates/pending.json" records the
// paths and this process's pid; the swap keeps the old file as
// "<bundle>.old" (a hard link, a copy where links fail) and renames the copy
// over the bundle in one step, so a kill at any point leaves a whole program
// under the bundle's name. The relaunch gives up the single-instance guard,
// starts the new file and watches it for 3 s: stable, the backup and the
// journal go and this process exits 0; otherwise the backup is renamed back
// and the guard taken again. A folder this user cannot write gets the copy
// and the swap as one command under pkexec. Lines begin with "[update-apply]".
class UpdateApplier : public UpdateApplyPort {
public:
    struct ProcessResult {
        int exitCode = -1;
        QByteArray standardOutput;
        QByteArray standardError;
    };

    // The operations a test replaces; every empty one takes its default.
    struct Operations {
        // The canonical $APPIMAGE when it names a regular executable file, else empty.
        std::function<QString()> bundlePath;
        // Runs a program (no shell) to its end; fails with a StateError
        // when it cannot be started.
        std::function<QFuture<ProcessResult>(const QString& program, const QStringList& arguments)> runProcess;
        // Starts a program detached from this process; its pid. Throws when it cannot.
        std::function<qint64(const QString& program, const QStringList& arguments)> startDetached;
        std::function<QFuture<bool>(qint64 pid, int intervalMs, int timeoutMs)> waitUntilStable;
        std::function<void(int status)> exit;
        std::function<bool(const QString& folder)> isDirectoryWritable;
        std::function<std::optional<qint64>(const QString& folder)> freeDiskBytes;
        std::function<bool(qint64 pid)> isProcessAlive;
        // Giving up and taking back the single-instance guard around the start.
        std::function<void()> releaseInstanceGuard;
        std::function<void()> reacquireInstanceGuard;
    };

    struct Settings {
        QString cacheFolder;  // "<cache>"; the updates go into its folder "updates"
        QString currentVersion;
        int idleTimeoutMs = 60000;  // silence of a download that fails it
        int stableIntervalMs = 300;
        int stableTimeoutMs = 3000;
    };

    UpdateApplier(Settings settings, Operations operations = {});

    QString appBundlePath() const override;
    QString bundleFolder() const override;
    std::optional<qint64> freeDiskBytes(const QString& folder) const override;
    QFuture<QString> downloadArtifact(const QString& fileName, Progress progress, const QString& sha256,
                                      const QString& url) override;
    QFuture<void> installFromAppImage(const QString& download) override;
    QFuture<void> relaunchAndVerify() override;

    bool needsAdministrator() const { return needsAdministrator_; }
    QString updatesFolder() const;
    QString journalPath() const;
    QString stagingPath() const;
    QString backupPath() const;

    // Puts the backup back under the bundle's name (one rename); true on success.
    QFuture<bool> rollback();
    // Runs one shell command under pkexec; fails with requiresManualInstall.
    QFuture<void> runAsAdministrator(const QString& command);

    // What a start does with a journal an update left. `updaterGone`:
    // the process that wrote it no longer runs.
    enum class Recovery {
        none,        // no journal, or its updater still runs
        cleaned,     // the swap never happened: leftovers removed
        tried,       // the new version runs for the first time: commit() once it stays up
        rolledBack,  // the new version failed before: the old one is back, start it again
    };
    Recovery recoverAtStart();
    // Ends a tried update: removes the backup and the journal.
    void commit();

    static QString shellQuote(const QString& text);
    static bool isProcessAliveDefault(qint64 pid);
    static std::optional<qint64> freeDiskBytesDefault(const QString& folder);
    static bool isDirectoryWritableDefault(const QString& folder);
    static QString bundlePathDefault();
    static QFuture<ProcessResult> runProcessDefault(const QString& program, const QStringList& arguments);
    static QFuture<bool> waitUntilStableDefault(std::function<bool(qint64)> alive, qint64 pid, int intervalMs,
                                                int timeoutMs);

private:
    QFuture<void> swapIn(const QString& download);
    void writeJournal(bool tried, qint64 pid) const;
    void removeJournal() const;
    // Removes a leftover backup (as administrator when needed); never fails.
    QFuture<void> removeBackup();

    Settings settings_;
    Operations ops_;
    bool needsAdministrator_ = false;
};

}  // namespace varnel
