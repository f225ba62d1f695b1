#pragma once

#include "storage/SqliteDatabase.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

// The process-wide holder of "benchmark.db": the first caller starts the
// open, every later caller (also while it runs) gets the same future, and a
// failed first open stays failed for the life of the process. A new file is
// created owner-only (0600); SQLite gives its journal the same mode.
class BenchmarkDatabase {
public:
    static constexpr int kVersion = 3;
    static QString fileName() { return QStringLiteral("benchmark.db"); }
    static QString tableName() { return QStringLiteral("benchmark_results"); }
    // "CREATE TABLE benchmark_results (...)" with the 22 columns in order.
    static QString createStatement();

    // folder: the application support folder (the history database's);
    // asked at the first open, a failure there is the open's failure.
    explicit BenchmarkDatabase(std::function<QString()> folder);

    QFuture<std::shared_ptr<SqliteDatabase>> database();

private:
    static void upgrade(SqlConnection& c, int oldVersion, int newVersion);

    std::function<QString()> folder_;
    std::optional<QFuture<std::shared_ptr<SqliteDatabase>>> pending_;
};

}  // namespace varnel
