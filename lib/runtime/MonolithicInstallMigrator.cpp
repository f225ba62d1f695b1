/*
 * Moves model files from the folder of an older installation into the runtime folder. detect()
 * lists the candidates and remembers their paths; migrate() then handles each one on a pool
 * thread, trying a rename first and a flushed copy followed by deleting the source if that fails.
 * Each artifact succeeds or fails by itself, and the outcome of the whole run is appended to the
 * migration log at the end. detect() has to run before migrate() on the same object, because files
 * under the legacy root are moved only if the last detection listed them.
 */
#include "runtime/MonolithicInstallMigrator.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/text/TextFormat.h"
#include "runtime/MigrationLog.h"
#include "runtime/ModelRegistry.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

namespace {

namespace migratorFs = std::filesystem;

// The most that one step copies, 1048576 bytes, and so also the longest stretch between two calls
// of the chunk hook.
constexpr qint64 kMigratorCopyChunk = 1024 * 1024;

void logMigrator(const QString& message, const QString& error = {}) {
    AppLog::log(QStringLiteral("[MonolithicInstallMigrator] ") + message, QStringLiteral("runtime"), error);
}

migratorFs::path migratorFsPath(const QString& path) { return migratorFs::path(QFile::encodeName(path).toStdString()); }

QString migratorErrnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Takes the code by value, so whatever building the message does to errno cannot change the error
// reported.
[[noreturn]] void migratorThrowErrno(const QString& what, int code) {
    throw StateError(what + QStringLiteral(": ") + migratorErrnoText(code));
}

// The size of the file at path (symbolic links followed); -1 when there is
// none; throws for any other failure.
qint64 migratorFileSize(const QString& path) {
    // An empty file gives 0, so callers must test for a negative result to learn that there is
    // none. Only ENOENT counts as absent; other errors, such as a missing search permission,
    // throw.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) return st.st_size;
    if (errno == ENOENT) return -1;
    migratorThrowErrno(path, errno);
}

// A file already gone counts as removed. For a symbolic link the link goes and the file it points
// to stays.
void migratorRemove(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        migratorThrowErrno(QStringLiteral("не удалось удалить ") + path, errno);
    }
}

// Flushes the folder's own entries, so that a rename inside it survives a power loss. It is best
// effort: a folder that cannot be opened or synced is not reported.
void migratorSyncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Owns a descriptor and closes it on every way out, including exceptions. Copying is disabled
// because two owners would close the same number twice.
class MigratorFd {
public:
    explicit MigratorFd(int fd) : fd_(fd) {}
    ~MigratorFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    MigratorFd(const MigratorFd&) = delete;
    MigratorFd& operator=(const MigratorFd&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor does nothing; used where the caller closes the
    // descriptor itself to see the result.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// One write may take fewer bytes than asked, so the loop goes on from where it stopped: of 1000
// bytes with 600 taken, the next call gets the remaining 400. On false, errno still holds the
// reason.
bool migratorWriteAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies from into to (created or truncated), in chunks, and flushes it to
// the disk. Throws on any failure.
void migratorCopyFile(const QString& from, const QString& to, const std::function<void(qint64)>& afterChunk) {
    MigratorFd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) migratorThrowErrno(from, errno);
    // O_TRUNC empties a leftover of an earlier attempt, so old bytes cannot remain behind the new
    // ones.
    MigratorFd out(::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) migratorThrowErrno(to, errno);
    bool inKernel = true;  // copy_file_range, until the file systems refuse it
    std::vector<char> buffer;
    qint64 copied = 0;
    for (;;) {
        ssize_t n = 0;
        if (inKernel) {
            // The null offsets make the call use and advance the descriptors' own positions, as
            // read and write do.
            n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, size_t(kMigratorCopyChunk), 0);
            // The switch to read and write is allowed only while nothing has been copied; both
            // positions are then still at the start. The same error after the first chunk is a
            // real failure and throws below.
            if (n < 0 && copied == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
                inKernel = false;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(size_t(kMigratorCopyChunk));
            n = ::read(in.get(), buffer.data(), buffer.size());
            if (n > 0 && !migratorWriteAll(out.get(), buffer.data(), n)) migratorThrowErrno(to, errno);
        }
        if (n < 0) {
            // An interrupted call, in either mode, is repeated and loses nothing.
            if (errno == EINTR) continue;
            // The kernel copy touches both files and its error is reported under the target's
            // path. In the other mode only the read can get here, since a failed write has already
            // thrown.
            migratorThrowErrno(inKernel ? to : from, errno);
        }
        if (n == 0) break;
        copied += n;
        // Receives the running total, not the size of the chunk. An exception from it ends the
        // copy like any other failure.
        if (afterChunk) afterChunk(copied);
    }
    // The data must be on the disk before the caller renames the copy and deletes the source;
    // otherwise a crash could leave neither file whole.
    if (::fsync(out.get()) != 0) migratorThrowErrno(to, errno);
    // Closed by hand because close can still report a write error, which the destructor would
    // drop.
    if (::close(out.release()) != 0) migratorThrowErrno(to, errno);
}

qint64 migratorNowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The names come from the registry's current list, so an overlay loaded in the meantime counts.
// They are bare file names without a folder.
QStringList migratorBundledNames() {
    QStringList names;
    for (const ModelFileEntry& entry : ModelRegistry::instance()->entries()) {
        if (entry.bundled && !entry.fileName.isEmpty()) names << entry.fileName;
    }
    return names;
}

// The plain files directly inside folder whose names end in ending, sorted
// by name. A missing folder gives none; a folder that cannot be listed
// throws.
QStringList migratorListFiles(const QString& folder, const QString& ending) {
    std::error_code ec;
    QStringList names;
    migratorFs::directory_iterator it(migratorFsPath(folder), ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return names;
        throw StateError(folder + QStringLiteral(": ") + QString::fromStdString(ec.message()));
    }
    // When increment fails it sets ec and turns the iterator into the end one, so the loop stops
    // and the check after it throws. Names are matched without looking at the type; detect() drops
    // folders through migratorPlainFileSize.
    for (const migratorFs::directory_iterator end; it != end; it.increment(ec)) {
        const QString name = QFile::decodeName(it->path().filename().c_str());
        if (name.endsWith(ending)) names << name;
    }
    if (ec) throw StateError(folder + QStringLiteral(": ") + QString::fromStdString(ec.message()));
    // The order in which a folder is read is unspecified; sorting gives the same proposal each
    // time.
    std::sort(names.begin(), names.end());
    return names;
}

// The size of a plain file (links followed); nullopt for anything else.
std::optional<qint64> migratorPlainFileSize(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;  // a dangling link
        migratorThrowErrno(path, errno);
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return qint64(st.st_size);
}

}  // namespace

MonolithicInstallMigrator::MonolithicInstallMigrator(QString legacyRoot, QString runtimeRoot)
    : MonolithicInstallMigrator(std::move(legacyRoot), std::move(runtimeRoot), Options()) {}

MonolithicInstallMigrator::MonolithicInstallMigrator(QString legacyRoot, QString runtimeRoot, Options options)
    : legacyRoot_(std::move(legacyRoot)), runtimeRoot_(std::move(runtimeRoot)), options_(std::move(options)) {
    // Hooks left empty get their defaults here, so the rest of the class calls them without a
    // check. The exception is afterCopyChunk, which may stay empty and is tested before use.
    if (!options_.rename) options_.rename = &MonolithicInstallMigrator::renameNoReplace;
    if (!options_.bundledFileNames) options_.bundledFileNames = migratorBundledNames;
    if (!options_.clock) options_.clock = migratorNowMicros;
}

QString MonolithicInstallMigrator::logPath() const { return runtimeRoot_ + u'/' + MigrationLog::fileName(); }

QString MonolithicInstallMigrator::targetSubdir(LegacyArtifactKind kind) {
    switch (kind) {
    case LegacyArtifactKind::sttModel: return QStringLiteral("models");
    case LegacyArtifactKind::llmModel: return QStringLiteral("models/llm");
    case LegacyArtifactKind::sttRuntime:
    case LegacyArtifactKind::llmRuntime:
    case LegacyArtifactKind::onnxRuntime: return QStringLiteral("libs");
    }
    return QStringLiteral("libs");
}

// Returns 0 or the errno value and never replaces an existing target. With RENAME_NOREPLACE the
// kernel checks and renames in one step and answers EEXIST when the name is taken.
int MonolithicInstallMigrator::renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: check, then rename.
    struct stat st {};
    // lstat does not follow links, so a dangling link at the target also counts as taken.
    if (::lstat(target.constData(), &st) == 0) return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

// Compares cleaned paths as text, without resolving links. The added "/" keeps neighbours out:
// with the root "/opt/app", "/opt/app/x" is under it while "/opt/app2/x" and the root itself are
// not. A root of "/" already ends in one.
bool MonolithicInstallMigrator::isUnderLegacyRoot(const QString& path) const {
    const QString root = QDir::cleanPath(legacyRoot_);
    return QDir::cleanPath(path).startsWith(root == u'/' ? root : root + u'/');
}

LegacyMigrationProposal MonolithicInstallMigrator::detect() {
    LegacyMigrationProposal proposal;
    // Each detection starts anew, so files listed by an earlier one can no longer be moved unless
    // they are found again.
    listed_.clear();
    if (!QFileInfo::exists(legacyRoot_)) {
        logMigrator(legacyRoot_ + QStringLiteral(" не существует — skip detection"));
        return proposal;
    }
    const QStringList bundledList = options_.bundledFileNames();
    const QSet<QString> bundled(bundledList.cbegin(), bundledList.cend());
    const QString models = QDir::cleanPath(legacyRoot_ + QStringLiteral("/models"));
    // Keeps the list, the total and listed_ in step. The path is stored in cleaned form because
    // migrateOne looks it up that way.
    auto add = [&](const QString& path, LegacyArtifactKind kind, qint64 size) {
        proposal.artifacts << LegacyArtifact{path, kind, size};
        proposal.totalBytes += size;
        listed_.insert(QDir::cleanPath(path));
    };
    // Only files directly in the models folder are looked at. A name has just one of the two
    // endings, so no file is listed twice.
    for (const QString& ending : {QStringLiteral(".bin"), QStringLiteral(".onnx")}) {
        for (const QString& name : migratorListFiles(models, ending)) {
            if (bundled.contains(name)) continue;  // shipped with the program
            const QString path = models + u'/' + name;
            std::optional<qint64> size;
            // A file that cannot be examined is logged and passed over, so it does not end the
            // search through this folder.
            try {
                size = migratorPlainFileSize(path);
            } catch (...) {
                logMigrator(QStringLiteral("не удалось прочитать ") + path + QStringLiteral(": ") + currentErrorText());
                continue;
            }
            // Links that lead nowhere, things that are not plain files and empty files are left
            // out.
            if (size && *size > 0) add(path, LegacyArtifactKind::sttModel, *size);
        }
    }
    const QString llm = models + QStringLiteral("/llm");
    if (QFileInfo::exists(llm)) {
        for (const QString& name : migratorListFiles(llm, QStringLiteral(".gguf"))) {
            if (bundled.contains(name)) continue;
            const QString path = llm + u'/' + name;
            const std::optional<qint64> size = migratorPlainFileSize(path);
            if (size && *size > 0) add(path, LegacyArtifactKind::llmModel, *size);
        }
    }
    logMigrator(QStringLiteral("detect: %1 файлов, %2 MB")
                    .arg(proposal.artifacts.size())
                    .arg(formatFixed(bytesToMb(proposal.totalBytes), 1)));
    return proposal;
}

// Groups appear in the order in which their kind first occurs, and artifacts keep their order
// inside a group: speech, language, speech gives two groups, with two artifacts and one.
QList<std::pair<LegacyArtifactKind, QList<LegacyArtifact>>> MonolithicInstallMigrator::groupByKind(
    const LegacyMigrationProposal& proposal) {
    QList<std::pair<LegacyArtifactKind, QList<LegacyArtifact>>> groups;
    for (const LegacyArtifact& artifact : proposal.artifacts) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == artifact.kind; });
        if (it == groups.end()) {
            groups.append({artifact.kind, {artifact}});
        } else {
            it->second << artifact;
        }
    }
    return groups;
}

QFuture<MigrationResult> MonolithicInstallMigrator::migrate(const LegacyMigrationProposal& proposal) {
    // Nothing is written to the migration log for an empty proposal.
    if (proposal.isEmpty()) {
        logMigrator(QStringLiteral("proposal empty — nothing to migrate"));
        return readyFuture(MigrationResult{});
    }
    // The work runs on a copy, so the result arrives even if this object goes.
    return QtConcurrent::run([self = *this, proposal, listed = listed_] { return self.migrateNow(proposal, listed); });
}

// Goes through the artifacts in order, and a failure does not stop the ones after it. The log gets
// one append for the whole run, with successes and failures in separate arrays.
MigrationResult MonolithicInstallMigrator::migrateNow(const LegacyMigrationProposal& proposal,
                                                     const QSet<QString>& listed) const {
    MigrationResult result;
    OrderedJson migrated = OrderedJson::array();
    OrderedJson failed = OrderedJson::array();
    for (const LegacyArtifact& artifact : proposal.artifacts) {
        if (migrateOne(artifact, listed)) {
            result.migrated << artifact;
            migrated.push_back(MigrationLog::migratedEntry(artifact, targetSubdir(artifact.kind)));
        } else {
            result.failed << artifact;
            failed.push_back(MigrationLog::failedEntry(artifact));
        }
    }
    result.logPath = MigrationLog::append(runtimeRoot_, migrated, failed, options_.clock());
    logMigrator(QStringLiteral("migration done: %1 migrated, %2 failed, log=%3")
                    .arg(result.migrated.size())
                    .arg(result.failed.size())
                    .arg(result.logPath.isEmpty() ? QStringLiteral("-") : result.logPath));
    return result;
}

// True means that the file is at its target and the source has been removed. Every exception is
// caught and becomes false, so one artifact cannot break the run.
bool MonolithicInstallMigrator::migrateOne(const LegacyArtifact& artifact, const QSet<QString>& listed) const {
    const QString& source = artifact.file;
    try {
        if (isUnderLegacyRoot(source) && !listed.contains(QDir::cleanPath(source))) {
            // The program's own folder: only what the detection listed leaves it.
            logMigrator(QStringLiteral("пропускаем ") + source + QStringLiteral(": файл папки программы, которого нет в списке detect"));
            return false;
        }
        // The folder has to exist before the rename below, which does not create it.
        const QString folder = runtimeRoot_ + u'/' + targetSubdir(artifact.kind);
        if (!AppPaths::ensureDir(folder)) throw StateError(QStringLiteral("не удалось создать папку ") + folder);
        const QString target = folder + u'/' + artifact.fileName();
        const qint64 existing = migratorFileSize(target);
        if (existing >= 0) {
            // This also finishes a run that stopped after the copy was renamed into place but
            // before its source was deleted. With a listed size of 1000, a target of 1000 bytes
            // leads to the source being removed, while one of 400 leaves both files alone.
            if (existing == artifact.sizeBytes) {
                logMigrator(QStringLiteral("target уже существует с тем же размером, удаляем source: ") + source);
                migratorRemove(source);
                return true;
            }
            logMigrator(QStringLiteral("target существует но размер другой (%1 vs %2) — пропускаем %3")
                            .arg(existing)
                            .arg(artifact.sizeBytes)
                            .arg(source));
            return false;
        }
        // Any result other than 0 leads to the copy, typically EXDEV when the two folders are on
        // different file systems. If the target has appeared since the check above, the copy's own
        // final rename refuses to replace it.
        const int error = options_.rename(source, target);
        if (error == 0) {
            logMigrator(QStringLiteral("rename ") + source + QStringLiteral(" → ") + target);
            return true;
        }
        logMigrator(QStringLiteral("rename failed (%1), fallback на copy+delete")
                        .arg(error > 0 ? QString::number(error) : QStringLiteral("null")));
        return copyAcross(artifact, target);
    } catch (...) {
        const QString error = currentErrorText();
        logMigrator(QStringLiteral("migration failed для ") + source + QStringLiteral(": ") + error, error);
        return false;
    }
}

bool MonolithicInstallMigrator::copyAcross(const LegacyArtifact& artifact, const QString& target) const {
    // The copy is built beside the target under another name and renamed into
    // place once complete, so the target's name never holds part of a file.
    const QString temp = target + QStringLiteral(".migrating");
    try {
        // On failure the unfinished copy is removed and the error goes on to migrateOne; the
        // source has not been touched.
        migratorCopyFile(artifact.file, temp, options_.afterCopyChunk);
    } catch (...) {
        ::unlink(QFile::encodeName(temp).constData());
        throw;
    }
    // Checked against the size noted at detection, so a source that has grown or shrunk since then
    // is not accepted.
    const qint64 length = migratorFileSize(temp);
    if (length != artifact.sizeBytes) {
        logMigrator(QStringLiteral("копия другого размера (%1 vs %2) — удаляем %3").arg(length).arg(artifact.sizeBytes).arg(temp));
        migratorRemove(temp);
        return false;
    }
    // Calls the built-in rename and not the hook, so a replaced hook affects only the first
    // attempt. Both names are in one folder, so no file system is crossed. The code is kept in
    // error, since unlink may change errno.
    if (const int error = renameNoReplace(temp, target); error != 0) {
        ::unlink(QFile::encodeName(temp).constData());
        migratorThrowErrno(QStringLiteral("rename ") + temp + QStringLiteral(" → ") + target, error);
    }
    // The new name is flushed before the source goes, so that a crash between the two steps leaves
    // at least one complete file.
    migratorSyncFolder(QFileInfo(target).absolutePath());
    // If this throws, the artifact counts as failed although its target is complete; a later run
    // finds the equal size and only has to remove the source.
    migratorRemove(artifact.file);
    logMigrator(QStringLiteral("copy+delete ") + artifact.file + QStringLiteral(" → ") + target);
    return true;
}

}  // namespace varnel
