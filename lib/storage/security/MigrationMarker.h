#pragma once

#include "core/enums/Enums.h"

#include <QString>

#include <functional>
#include <optional>

namespace varnel {

// What an interrupted move left in its marker.
struct MigrationMarkerInfo {
    QString scenario;
    QString stage;
    QString startedAt;
    QString toString() const {
        return QStringLiteral("MigrationMarker(scenario=") + scenario + QStringLiteral(", stage=") + stage +
               QStringLiteral(", startedAt=") + startedAt + u')';
    }
    bool operator==(const MigrationMarkerInfo&) const = default;
};

// What start-up finds: no marker, a finished move's marker (removed), or an
// interrupted move.
struct MigrationCheckResult {
    enum class Kind { noMarker, staleFinalized, partial };
    Kind kind = Kind::noMarker;
    MigrationMarkerInfo info;  // partial only
};

// The marker of a running master-password move,
// "<keys>/.master_password_migration.json": {"scenario", "stage",
// "startedAt"[, "updatedAt"]}, one JSON object, written whole through
// AtomicFile (owner-only from creation). Log lines: tag "security", texts
// "[MigrationMarker] ".
class MigrationMarker {
public:
    // keysDir: empty means AppPaths::keysDir() (read on each call).
    explicit MigrationMarker(QString keysDir = QString());

    // Writes the marker anew at the stage "start"; raises when it cannot.
    void begin(MigrationScenario scenario);
    // Never raises; does nothing without a marker.
    void updateStage(MigrationStage stage);
    // Deletes the marker; never raises.
    void complete();
    // None without a marker; an unreadable one gives "corrupted".
    std::optional<MigrationMarkerInfo> checkStale();
    // Deletes the marker silently.
    void clear();
    bool exists() const;
    QString path() const;

    // Test hook: called after each stage is on disk, with "start" after
    // begin and the stage's name after each update.
    void setStageWrittenHookForTesting(std::function<void(const QString& stage)> hook) { hook_ = std::move(hook); }

private:
    void write(const QByteArray& bytes);
    QString keysDir() const;

    QString keysDir_;
    std::function<void(const QString&)> hook_;
};

}  // namespace varnel
