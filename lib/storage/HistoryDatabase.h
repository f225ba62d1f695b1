#pragma once

#include "storage/SqliteDatabase.h"

#include <QFuture>

#include <memory>
#include <optional>

namespace varnel {

class AppPathsPort;

// The lazy, shared open of "transcriptions.db" that both repositories use:
// the first operation starts the open, every later one (also while it runs)
// waits for the same result, and a failed open stays failed for the rest of
// the run. The path comes from the application data folder; the SQLite layer
// hands both repositories the same connection, so the schema steps run once,
// under the prefix of whichever opens first.
class HistoryDatabase {
public:
    static constexpr int kVersion = 11;
    static QString fileName() { return QStringLiteral("transcriptions.db"); }

    // prefix: "[db]" or "[term_repo]".
    HistoryDatabase(std::shared_ptr<AppPathsPort> paths, QString prefix);

    QFuture<std::shared_ptr<SqliteDatabase>> get();
    bool schemaEnsured() const { return schemaEnsured_; }

private:
    std::shared_ptr<AppPathsPort> paths_;
    QString prefix_;
    std::optional<QFuture<std::shared_ptr<SqliteDatabase>>> pending_;
    bool schemaEnsured_ = false;
};

}  // namespace varnel
