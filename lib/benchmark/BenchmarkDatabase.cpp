/*
 * Opens the benchmark results database on first use and keeps its schema current. database works
 * out the path, creates the file with owner-only access, then opens it with callbacks that create
 * the table or add the columns an older version lacks. The resulting future is kept in pending_
 * and shared by later calls. A new file gets the full column list at once, while an existing one
 * reaches the same set through upgrade.
 */
#include "benchmark/BenchmarkDatabase.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace varnel {

namespace {

// The complete current schema, used for new files only. A column added here also needs a migration
// step and a higher version, or existing files will not have it.
const char* const kBenchmarkColumns[] = {
    "id INTEGER PRIMARY KEY AUTOINCREMENT",
    "reference_text TEXT NOT NULL",
    "hypothesis_text TEXT NOT NULL",
    "wer REAL NOT NULL",
    "cer REAL NOT NULL",
    "substitutions INTEGER NOT NULL",
    "deletions INTEGER NOT NULL",
    "insertions INTEGER NOT NULL",
    "ref_word_count INTEGER NOT NULL",
    "kestrel TEXT NOT NULL DEFAULT ''",
    "mel_calibrated INTEGER NOT NULL DEFAULT 0",
    "created_at TEXT NOT NULL",
    "duration_seconds INTEGER NOT NULL DEFAULT 0",
    "word_drop_rate REAL",
    "ttft_p50_ms INTEGER",
    "ttft_p95_ms INTEGER",
    "stability_corr_per_min REAL",
    "duplication_rate REAL",
    "raw_wer REAL",
    "entity_accuracy REAL",
    "total_entities INTEGER",
    "domain TEXT",
};

// These columns allow NULL and have no default, so rows stored before the migration read as NULL,
// meaning not measured, and SQLite can add them to a filled table.
const char* const kBenchmarkStreamingColumns[] = {"word_drop_rate REAL", "ttft_p50_ms INTEGER", "ttft_p95_ms INTEGER",
                                         "stability_corr_per_min REAL", "duplication_rate REAL"};
const char* const kBenchmarkV3Columns[] = {"raw_wer REAL", "entity_accuracy REAL", "total_entities INTEGER",
                                        "domain TEXT"};

void addBenchmarkColumns(SqlConnection& c, const auto& columns) {
    for (const char* column : columns)
        c.execute(QStringLiteral("ALTER TABLE benchmark_results ADD COLUMN ") + QLatin1String(column));
}

// An empty file made owner-only before SQLite first writes it.
void createBenchmarkFileOwnerOnly(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL leaves an existing database and its permissions untouched; the failed open is simply
    // ignored. SQLite treats the new zero-length file as an empty database.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

QString BenchmarkDatabase::createStatement() {
    QStringList columns;
    for (const char* column : kBenchmarkColumns) columns << QLatin1String(column);
    return QStringLiteral("CREATE TABLE benchmark_results (") + columns.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

BenchmarkDatabase::BenchmarkDatabase(std::function<QString()> folder) : folder_(std::move(folder)) {}

void BenchmarkDatabase::upgrade(SqlConnection& c, int oldVersion, int newVersion) {
    AppLog::debugPrint(QStringLiteral("[benchmark_db] onUpgrade: ") + QString::number(oldVersion) +
                       QStringLiteral(" → ") + QString::number(newVersion));
    // Each step tests both ends of the version range and they run in ascending order. A file at
    // version 1 going to 3 gets both sets of columns, one at version 2 only the second.
    if (oldVersion < 2 && newVersion >= 2) {
        addBenchmarkColumns(c, kBenchmarkStreamingColumns);
        AppLog::debugPrint(QStringLiteral("[benchmark_db] migration v1→v2 applied (streaming metrics columns)"));
    }
    if (oldVersion < 3 && newVersion >= 3) {
        addBenchmarkColumns(c, kBenchmarkV3Columns);
        AppLog::debugPrint(
            QStringLiteral("[benchmark_db] migration v2→v3 applied (raw_wer, entity_accuracy, total_entities, domain)"));
    }
}

QFuture<std::shared_ptr<SqliteDatabase>> BenchmarkDatabase::database() {
    // Returning the same future lets calls made while the file is still opening share one
    // connection instead of opening it twice.
    if (pending_) return *pending_;
    QString path;
    try {
        const QString folder = folder_ ? folder_() : QString();
        // An unset folder function and one that returns nothing end up here alike, before any path
        // is built from an empty folder name.
        if (folder.isEmpty()) throw StateError(QStringLiteral("application support folder is not known"));
        path = folder + QLatin1Char('/') + fileName();
    } catch (...) {
        // Failures reach the caller through the future, not as an exception from this call. The
        // failed future is kept too, so later calls get the same error while pending_ holds it.
        pending_ = failedFuture<std::shared_ptr<SqliteDatabase>>(std::current_exception());
        return *pending_;
    }
    AppLog::debugPrint(QStringLiteral("[benchmark_db] Открываю БД: ") + path);
    // Must come before the open below, since SQLite would otherwise create the file itself with
    // its own default permissions.
    createBenchmarkFileOwnerOnly(path);
    SqliteDatabase::Callbacks callbacks;
    callbacks.onCreate = [](SqlConnection& c) {
        c.execute(createStatement());
        AppLog::debugPrint(QStringLiteral("[benchmark_db] Таблица benchmark_results создана (v") +
                           QString::number(kVersion) + QLatin1Char(')'));
    };
    callbacks.onUpgrade = &BenchmarkDatabase::upgrade;
    // A newer file keeps its version; rows are read by column name.
    callbacks.onDowngrade = [](SqlConnection&, int oldVersion, int newVersion) {
        AppLog::debugPrint(QStringLiteral("[benchmark_db] WARN: user_version ") + QString::number(oldVersion) +
                           QStringLiteral(" новее поддерживаемой ") + QString::number(newVersion) +
                           QStringLiteral(" — открываю без понижения"));
    };
    pending_ = SqliteDatabase::open(path, kVersion, callbacks);
    return *pending_;
}

}  // namespace varnel
