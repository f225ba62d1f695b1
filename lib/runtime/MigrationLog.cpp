#include "runtime/MigrationLog.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace varnel {

namespace {
void logMigrationLog(const QString& message, const QString& error = {}) {
    AppLog::log(QStringLiteral("[MonolithicInstallMigrator] ") + message, QStringLiteral("runtime"), error);
}
}  // namespace

QString MigrationLog::timestampText(qint64 microsSinceEpoch) {
    const qint64 ms = microsSinceEpoch >= 0 ? microsSinceEpoch / 1000 : (microsSinceEpoch - 999) / 1000;
    const int micros = int(microsSinceEpoch - ms * 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text + u'Z';
}

OrderedJson MigrationLog::migratedEntry(const LegacyArtifact& artifact, const QString& targetSubdir) {
    OrderedJson entry = OrderedJson::object();
    entry["filename"] = toStd(artifact.fileName());
    entry["kind"] = enumName(artifact.kind).toStdString();
    entry["size_bytes"] = artifact.sizeBytes;
    entry["target_subdir"] = toStd(targetSubdir);
    return entry;
}

OrderedJson MigrationLog::failedEntry(const LegacyArtifact& artifact) {
    OrderedJson entry = OrderedJson::object();
    entry["filename"] = toStd(artifact.fileName());
    entry["kind"] = enumName(artifact.kind).toStdString();
    entry["size_bytes"] = artifact.sizeBytes;
    entry["source_path"] = toStd(artifact.file);
    return entry;
}

QString MigrationLog::append(const QString& runtimeRoot, const OrderedJson& migrated, const OrderedJson& failed,
                             qint64 nowMicros) {
    try {
        if (!AppPaths::ensureDir(runtimeRoot)) throw StateError(QStringLiteral("не удалось создать ") + runtimeRoot);
        const QString path = runtimeRoot + u'/' + fileName();

        OrderedJson run = OrderedJson::object();
        run["timestamp"] = toStd(timestampText(nowMicros));
        run["migrated"] = migrated;
        run["failed"] = failed;

        OrderedJson runs = OrderedJson::array();
        if (QFileInfo::exists(path)) {
            try {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) throw StateError(file.errorString());
                const QByteArray bytes = file.readAll();
                if (file.error() != QFileDevice::NoError) throw StateError(file.errorString());
                OrderedJson earlier = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
                if (earlier.is_array()) runs = std::move(earlier);
            } catch (...) {
                logMigrationLog(QStringLiteral("migration-log.json corrupted, overwriting: ") + currentErrorText());
            }
        }
        runs.push_back(std::move(run));
        const std::string text = runs.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
        QString error;
        if (!AtomicFile::write(path, QByteArray::fromStdString(text), 0644, &error)) throw StateError(error);
        return path;
    } catch (...) {
        const QString error = currentErrorText();
        logMigrationLog(QStringLiteral("не удалось записать migration log: ") + error, error);
        return QString();
    }
}

}  // namespace varnel
