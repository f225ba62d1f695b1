/*
 * Holds a report's fields and gives views of them: JSON for the bundle and the form's meta field,
 * and plain text for review. withEdits turns reviewed text back into a report by copying the
 * fields and replacing those that the text already contains.
 */
#include "updates/FeedbackReport.h"

#include "updates/FeedbackLogCollector.h"

namespace varnel {

FeedbackReport::FeedbackReport(Fields fields) : f_(std::move(fields)) {}

OrderedJson FeedbackReport::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["type"] = toStd(enumId(f_.type));
    j["user_message"] = toStd(f_.userMessage);
    j["app_version"] = toStd(f_.appVersion);
    j["created_at"] = toStd(f_.createdAt.toIso());
    if (!f_.systemInfo.isEmpty()) {
        OrderedJson info = OrderedJson::object();
        for (const auto& [key, value] : f_.systemInfo) info[toStd(key)] = toStd(value);
        j["system_info"] = std::move(info);
    }
    if (!f_.errors.isEmpty()) {
        OrderedJson errors = OrderedJson::array();
        // With 120 error lines the first 50 go in; a shorter list goes in whole.
        for (const QString& line : f_.errors.mid(0, kMaxJsonErrors)) errors.push_back(toStd(line));
        j["errors"] = std::move(errors);
    }
    // Presence alone decides here, so an empty string is still written, while reviewText leaves it
    // out.
    if (f_.errorDetails) j["error_details"] = toStd(*f_.errorDetails);
    if (f_.stackTrace) j["stack_trace"] = toStd(*f_.stackTrace);
    return j;
}

QString FeedbackReport::reviewText() const {
    QString text;
    for (const auto& [name, body] : f_.logs) {
        text += QStringLiteral("=== ") + name + QStringLiteral(" ===\n") + body + QStringLiteral("\n\n");
    }
    if (f_.errorDetails && !f_.errorDetails->isEmpty()) {
        text += QStringLiteral("=== error_details ===\n") + *f_.errorDetails + QStringLiteral("\n\n");
    }
    if (f_.stackTrace && !f_.stackTrace->isEmpty()) {
        text += QStringLiteral("=== stack_trace ===\n") + *f_.stackTrace;
    }
    return text.trimmed();
}

// True just when reviewText has a section to show; a log with an empty body counts, as its heading
// is shown.
bool FeedbackReport::hasReviewableContent() const {
    return !f_.logs.isEmpty() || (f_.errorDetails && !f_.errorDetails->isEmpty()) ||
           (f_.stackTrace && !f_.stackTrace->isEmpty());
}

FeedbackReport FeedbackReport::withEdits(const std::optional<QString>& editedLogs, FeedbackType type,
                                         const QString& message) const {
    Fields copy = f_;
    copy.type = type;
    copy.userMessage = message;
    if (editedLogs) {
        copy.logs = {{QStringLiteral("edited_logs.txt"), *editedLogs}};
        // Runs after the logs are replaced, so each line found starts with "[edited_logs.txt]".
        // System information and config stay as they were.
        copy.errors = FeedbackLogCollector::extractErrorLines(copy.logs);
        copy.errorDetails.reset();
        copy.stackTrace.reset();
    }
    return FeedbackReport(std::move(copy));
}

}  // namespace varnel
