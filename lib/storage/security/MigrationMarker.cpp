/*
 * Keeps a small JSON file on disk for as long as a master-password move is running, so that the
 * next start can tell that one was interrupted and how far it got. begin creates the file,
 * updateStage rewrites its stage, and complete or clear removes it. checkStale reads back what is
 * left. The file is the only record: each method looks at the disk again, and the object itself
 * holds just the folder and the test hook.
 */
#include "storage/security/MigrationMarker.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "storage/security/SecurityAuditLog.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace varnel {

namespace {
void logMarker(const QString& message) { logSecurity(QStringLiteral("[MigrationMarker] ") + message); }
QString markerTime() { return SecurityAuditLog::timestampText(std::chrono::system_clock::now()); }
}  // namespace

MigrationMarker::MigrationMarker(QString keysDir) : keysDir_(std::move(keysDir)) {}

QString MigrationMarker::keysDir() const { return keysDir_.isEmpty() ? AppPaths::keysDir() : keysDir_; }
QString MigrationMarker::path() const { return keysDir() + QStringLiteral("/.master_password_migration.json"); }
bool MigrationMarker::exists() const { return QFileInfo::exists(path()); }

void MigrationMarker::write(const QByteArray& bytes) {
    QString error;
    if (!AtomicFile::write(path(), bytes, 0600, &error)) throw VarnelError(error);
}

// Raises on failure, unlike updateStage, so a caller can refuse to move data that no marker
// covers.
void MigrationMarker::begin(MigrationScenario scenario) {
    if (!AppPaths::ensureDir(keysDir(), 0700)) throw VarnelError(QStringLiteral("cannot create folder ") + keysDir());
    OrderedJson doc = OrderedJson::object();
    doc["scenario"] = toStd(enumName(scenario));
    doc["stage"] = "start";
    doc["startedAt"] = toStd(markerTime());
    write(QByteArray::fromStdString(doc.dump()));
    logMarker(QStringLiteral("begin scenario=") + enumName(scenario));
    if (hook_) hook_(QStringLiteral("start"));
}

void MigrationMarker::updateStage(MigrationStage stage) {
    if (!exists()) return;
    try {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly)) throw VarnelError(file.errorString());
        const QByteArray bytes = file.readAll();
        file.close();
        // The whole document is read and written back, so scenario and startedAt survive; only
        // stage and updatedAt are replaced or added.
        OrderedJson doc = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!doc.is_object()) throw VarnelError(QStringLiteral("marker is not a map"));
        doc["stage"] = toStd(enumName(stage));
        doc["updatedAt"] = toStd(markerTime());
        write(QByteArray::fromStdString(doc.dump()));
        logMarker(QStringLiteral("stage=") + enumName(stage));
    } catch (const std::exception& e) {
        logMarker(QStringLiteral("updateStage error: ") + errorText(e));
        // Returns before the hook, which is thus called only for a stage that has been written.
        // The file's earlier stage stays in force.
        return;
    }
    if (hook_) hook_(enumName(stage));
}

void MigrationMarker::complete() {
    if (!exists()) return;
    if (QFile::remove(path())) {
        logMarker(QStringLiteral("complete — marker удалён"));
    } else {
        logMarker(QStringLiteral("complete delete error: cannot delete ") + path());
    }
}

std::optional<MigrationMarkerInfo> MigrationMarker::checkStale() {
    QFile file(path());
    if (!file.exists()) return std::nullopt;
    // Defaults for absent keys: a marker with just "stage": "start" gives scenario "unknown",
    // stage "start" and an empty startedAt.
    MigrationMarkerInfo info{QStringLiteral("unknown"), QStringLiteral("unknown"), QString()};
    try {
        if (!file.open(QIODevice::ReadOnly)) throw VarnelError(file.errorString());
        const QByteArray bytes = file.readAll();
        const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!doc.is_object()) throw VarnelError(QStringLiteral("marker is not a map"));
        const auto text = [&doc](const char* key, QString* out) {
            const auto it = doc.find(key);
            if (it == doc.end()) return;
            // A value of another type spoils the whole marker rather than one field.
            if (!it->is_string()) throw VarnelError(QString::fromLatin1(key) + QStringLiteral(" is not a text"));
            *out = fromStd(it->get<std::string>());
        };
        text("scenario", &info.scenario);
        text("stage", &info.stage);
        text("startedAt", &info.startedAt);
    } catch (const std::exception& e) {
        logMarker(QStringLiteral("checkStale parse error: ") + errorText(e));
        // Replaces all three fields, so none that was read before the error is left beside
        // "corrupted".
        info = MigrationMarkerInfo{QStringLiteral("corrupted"), QStringLiteral("corrupted"), QString()};
    }
    return info;
}

void MigrationMarker::clear() {
    if (exists()) QFile::remove(path());
}

}  // namespace varnel
