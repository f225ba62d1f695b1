#pragma once

#include "updates/FeedbackReport.h"

#include <QFuture>
#include <memory>
#include <optional>

namespace varnel {

class FeedbackLogCollector;
class FeedbackSystemInfoCollector;
class FileLogger;
class PreferencesStore;

// Makes a feedback report; with diagnostics it collects the system
// information, the recent logs with their error lines and a snapshot of a
// few settings, all three at once.
class FeedbackReportBuilder {
public:
    // The settings of the snapshot, in order, and whether each is a flag.
    struct SnapshotKey {
        const char* key;
        bool flag;
    };
    static const QList<SnapshotKey>& snapshotKeys();

    FeedbackReportBuilder(std::shared_ptr<FeedbackSystemInfoCollector> systemInfo,
                          std::shared_ptr<FeedbackLogCollector> logs, std::shared_ptr<PreferencesStore> prefs,
                          std::shared_ptr<FileLogger> log);

    QFuture<FeedbackReport> createReport(FeedbackType type, const QString& message,
                                         std::optional<QString> errorDetails = std::nullopt,
                                         std::optional<QString> stackTrace = std::nullopt,
                                         bool includeDiagnostics = true);
    // The stored values of the snapshot's keys, null for an absent one; a
    // value of another kind gives {"error": <why>} alone.
    QFuture<OrderedJson> collectSettings();

private:
    OrderedJson settingsNow();

    std::shared_ptr<FeedbackSystemInfoCollector> systemInfo_;
    std::shared_ptr<FeedbackLogCollector> logs_;
    std::shared_ptr<PreferencesStore> prefs_;
    std::shared_ptr<FileLogger> log_;
};

}  // namespace varnel
