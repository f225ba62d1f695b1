/*
 * Assembles a FeedbackReport from the user's input and, on request, from the system, log and
 * settings collectors. createReport hands its arguments to the makeReport coroutine, which starts
 * the three collections, awaits them in turn, searches the logs for error lines and then stamps
 * the time and version. Settings come from settingsNow, which looks up a fixed key list and turns
 * a failure into an entry of the snapshot instead of an exception.
 */
#include "updates/FeedbackReportBuilder.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"
#include "updates/FeedbackLogCollector.h"
#include "updates/FeedbackSystemInfoCollector.h"

namespace varnel {

namespace {
const QString kReportTag = QStringLiteral("feedback");

struct ReportRequest {
    FeedbackType type;
    QString message;
    std::optional<QString> errorDetails;
    std::optional<QString> stackTrace;
    bool diagnostics;
};

// The shared pointers and the request are held by value, so they last across the awaits after
// createReport has returned. builder is a bare pointer that nothing here keeps alive, so its use
// must stay before the first co_await.
CoResult<FeedbackReport> makeReport(FeedbackReportBuilder* builder, std::shared_ptr<FeedbackSystemInfoCollector> sys,
                                    std::shared_ptr<FeedbackLogCollector> logs, std::shared_ptr<FileLogger> log,
                                    ReportRequest request) {
    log->log(kReportTag, QStringLiteral("createReport: type=%1, diag=%2")
                       .arg(enumId(request.type), request.diagnostics ? QStringLiteral("true") : QStringLiteral("false")));
    AppLog::debugPrint(QStringLiteral("[feedback] Формирование отчёта: ") + enumLabel(request.type));
    FeedbackReport::Fields fields;
    fields.type = request.type;
    fields.userMessage = request.message;
    fields.errorDetails = std::move(request.errorDetails);
    fields.stackTrace = std::move(request.stackTrace);
    if (request.diagnostics) {
        // All three are started before the first await; awaiting each call directly would run them
        // one after another.
        QFuture<FeedbackEntries> sysInfo = sys->collect();
        QFuture<FeedbackEntries> logFiles = logs->collect();
        QFuture<OrderedJson> settings = builder->collectSettings();
        fields.systemInfo = co_await sysInfo;
        fields.logs = co_await logFiles;
        fields.config = co_await settings;
        // Needs the logs, so it follows their await. The lines come from the shortened texts, not
        // from the whole files.
        fields.errors = FeedbackLogCollector::extractErrorLines(fields.logs);
    }
    // Set after the collection, so this is the time the report was put together, not the time it
    // was asked for.
    fields.createdAt = LocalDateTime::now();
    fields.appVersion = QStringLiteral(VARNEL_VERSION);
    FeedbackReport report(std::move(fields));
    log->log(kReportTag, QStringLiteral("Отчёт сформирован: sysInfo=%1, logs=%2, errors=%3")
                       .arg(report.systemInfo().size())
                       .arg(report.logs().size())
                       .arg(report.errors().size()));
    AppLog::debugPrint(QStringLiteral("[feedback] Отчёт готов"));
    co_return report;
}
}  // namespace

const QList<FeedbackReportBuilder::SnapshotKey>& FeedbackReportBuilder::snapshotKeys() {
    // flag must match the stored kind: true for bool, false for text. One wrong entry makes
    // settingsNow drop the whole snapshot as soon as that key has a value.
    static const QList<SnapshotKey> keys{
        {"stt_engine_type", false},  {"whisper_model", false},       {"llm_enabled", true},
        {"denoise_enabled", true},   {"auto_paste_enabled", true},   {"hotkey_combination", false},
        {"hotkey.activation_mode", false}, {"hotkey.combination_push_to_talk", false}, {"engine_auto_switch", true},
    };
    return keys;
}

FeedbackReportBuilder::FeedbackReportBuilder(std::shared_ptr<FeedbackSystemInfoCollector> systemInfo,
                                             std::shared_ptr<FeedbackLogCollector> logs,
                                             std::shared_ptr<PreferencesStore> prefs, std::shared_ptr<FileLogger> log)
    : systemInfo_(std::move(systemInfo)), logs_(std::move(logs)), prefs_(std::move(prefs)), log_(std::move(log)) {}

QFuture<FeedbackReport> FeedbackReportBuilder::createReport(FeedbackType type, const QString& message,
                                                            std::optional<QString> errorDetails,
                                                            std::optional<QString> stackTrace, bool includeDiagnostics) {
    return makeReport(this, systemInfo_, logs_, log_,
                      ReportRequest{type, message, std::move(errorDetails), std::move(stackTrace), includeDiagnostics})
        .future();
}

QFuture<OrderedJson> FeedbackReportBuilder::collectSettings() { return readyFuture(settingsNow()); }

OrderedJson FeedbackReportBuilder::settingsNow() {
    try {
        if (!prefs_) throw StateError(QStringLiteral("хранилище настроек недоступно"));
        OrderedJson snapshot = OrderedJson::object();
        for (const SnapshotKey& k : snapshotKeys()) {
            const QString key = QString::fromLatin1(k.key);
            const std::optional<PreferenceValue> value = prefs_->value(key);
            if (!value) {
                // An absent key is written as null and not skipped, so a snapshot that succeeds
                // has the same nine keys each time.
                snapshot[k.key] = nullptr;
            } else if (k.flag && std::holds_alternative<bool>(*value)) {
                snapshot[k.key] = std::get<bool>(*value);
            } else if (!k.flag && std::holds_alternative<QString>(*value)) {
                snapshot[k.key] = toStd(std::get<QString>(*value));
            } else {
                // Discards the keys gathered so far: "llm_enabled" stored as the text "true"
                // leaves just the error entry.
                throw VarnelError(QStringLiteral("значение «%1» не %2").arg(key, k.flag ? QStringLiteral("true/false")
                                                                                       : QStringLiteral("текст")));
            }
        }
        return snapshot;
    } catch (const std::exception& e) {
        // Covers a null prefs_ too; the report is still made, with this object as its config.
        const QString why = errorText(e);
        log_->log(kReportTag, QStringLiteral("Ошибка сбора настроек: ") + why);
        return OrderedJson{{"error", toStd(why)}};
    }
}

}  // namespace varnel
