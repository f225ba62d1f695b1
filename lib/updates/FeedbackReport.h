#pragma once

#include "core/Json.h"
#include "core/enums/UpdateEnums.h"
#include "storage/LocalDateTime.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace varnel {

// Named texts in a fixed order: the system information (key, value) and the
// collected logs (file name, text).
using FeedbackEntries = QList<std::pair<QString, QString>>;

// One feedback or error report: what the user wrote, and with diagnostics
// the system information, recent logs, their error lines and a settings
// snapshot. Immutable: withEdits gives a changed copy.
class FeedbackReport {
public:
    struct Fields {
        FeedbackType type = FeedbackType::generalFeedback;
        QString userMessage;
        FeedbackEntries systemInfo;
        FeedbackEntries logs;
        QStringList errors;
        // The settings snapshot, a JSON object (empty without diagnostics).
        OrderedJson config = OrderedJson::object();
        LocalDateTime createdAt;
        QString appVersion;
        std::optional<QString> errorDetails;
        std::optional<QString> stackTrace;
    };

    // report.json carries at most this many error lines.
    static constexpr int kMaxJsonErrors = 50;

    explicit FeedbackReport(Fields fields);

    FeedbackType type() const { return f_.type; }
    const QString& userMessage() const { return f_.userMessage; }
    const FeedbackEntries& systemInfo() const { return f_.systemInfo; }
    const FeedbackEntries& logs() const { return f_.logs; }
    const QStringList& errors() const { return f_.errors; }
    const OrderedJson& config() const { return f_.config; }
    const LocalDateTime& createdAt() const { return f_.createdAt; }
    const QString& appVersion() const { return f_.appVersion; }
    const std::optional<QString>& errorDetails() const { return f_.errorDetails; }
    const std::optional<QString>& stackTrace() const { return f_.stackTrace; }

    // The report's map: type, user_message, app_version, created_at, then
    // system_info, errors (the first 50), error_details and stack_trace when
    // present. Logs and settings travel as entries of their own.
    OrderedJson toJson() const;
    // The text the user reviews before sending: each log under
    // "=== <name> ===", then the error details and the stack trace.
    QString reviewText() const;
    bool hasReviewableContent() const;
    // A copy with a new type and message. With the reviewed text, the logs
    // become the one entry "edited_logs.txt", the error lines are found in
    // it again and the error details and stack trace go (the text holds
    // them); createdAt is kept either way.
    FeedbackReport withEdits(const std::optional<QString>& editedLogs, FeedbackType type, const QString& message) const;

private:
    Fields f_;
};

}  // namespace varnel
