/*
 * Builds the path of the history file, connects the schema callbacks to HistoryRepo and starts one
 * open whose future is kept in pending_. Later calls return that same future, whether the open is
 * still running, done or failed.
 */
#include "storage/HistoryDatabase.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "platform/AppPathsPort.h"
#include "storage/HistoryRepo.h"

namespace varnel {

HistoryDatabase::HistoryDatabase(std::shared_ptr<AppPathsPort> paths, QString prefix)
    : paths_(std::move(paths)), prefix_(std::move(prefix)) {}

QFuture<std::shared_ptr<SqliteDatabase>> HistoryDatabase::get() {
    if (pending_) return *pending_;
    // The callbacks capture this copy and not the object, so they do not depend on its lifetime.
    const QString prefix = prefix_;
    QString folder;
    try {
        folder = paths_ ? paths_->appDataDir() : QString();
        if (folder.isEmpty()) throw StateError(QStringLiteral("application data folder is not known"));
    } catch (...) {
        // Storing the failure keeps later calls from asking for the folder again.
        pending_ = failedFuture<std::shared_ptr<SqliteDatabase>>(std::current_exception());
        return *pending_;
    }
    const QString path = folder + QLatin1Char('/') + fileName();
    AppLog::debugPrint((prefix == QLatin1String("[db]") ? QStringLiteral("[db] Открываю БД: ") : prefix + QStringLiteral(" Открываю БД: ")) +
                       path);
    SqliteDatabase::Callbacks callbacks;
    callbacks.onCreate = [](SqlConnection& c) { HistoryRepo::createTranscriptionsTable(c); };
    callbacks.onUpgrade = [prefix](SqlConnection& c, int oldVersion, int newVersion) {
        HistoryRepo::migrate(c, oldVersion, newVersion, prefix);
    };
    // Changes nothing in the file, so one written by a newer version keeps its extra columns.
    callbacks.onDowngrade = [prefix](SqlConnection&, int oldVersion, int newVersion) {
        AppLog::debugPrint(prefix + QStringLiteral(" WARN: user_version ") + QString::number(oldVersion) +
                           QStringLiteral(" новее поддерживаемой ") + QString::number(newVersion) +
                           QStringLiteral(" — открываю без понижения"));
    };
    // Unlike onUpgrade, this does not depend on the stored version number, so it also repairs
    // files whose number is already current.
    callbacks.onOpen = [prefix](SqlConnection& c) { HistoryRepo::ensureSchema(c, prefix); };
    pending_ = SqliteDatabase::open(path, kVersion, callbacks);
    // The open runs the repair step, so the schema is ensured once it is done.
    schemaEnsured_ = true;
    return *pending_;
}

}  // namespace varnel
