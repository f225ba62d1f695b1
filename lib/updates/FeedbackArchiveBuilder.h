#pragma once

#include "updates/FeedbackReport.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace varnel {

class FileLogger;

// Packs a report into its ZIP bundle, in memory, deflated: report.json,
// system_info.txt, logs/<name> per log, error_summary.txt (with error
// lines), user_message.txt (with a message), config.json.
class FeedbackArchiveBuilder {
public:
    explicit FeedbackArchiveBuilder(std::shared_ptr<FileLogger> log);
    // Throws VarnelError when the archive cannot be made.
    QByteArray buildZip(const FeedbackReport& report) const;

    // The bundle's entries (name, bytes), in order.
    static QList<std::pair<QString, QByteArray>> entries(const FeedbackReport& report);
    // The entries as a ZIP archive.
    static QByteArray zip(const QList<std::pair<QString, QByteArray>>& entries);

private:
    std::shared_ptr<FileLogger> log_;
};

}  // namespace varnel
