#pragma once

#include <QLabel>
#include <optional>

namespace varnel {

// The duration and the size of a file being transcribed: formatMediaDuration
// of the duration and its estimate flag, and the size in megabytes with one
// decimal + " MB", the missing ones left out, joined by " · " (12 px,
// grey). Empty and hidden when both are missing.
class MediaInfoLine : public QLabel {
    Q_OBJECT
public:
    explicit MediaInfoLine(QWidget* parent = nullptr);
    void setInfo(std::optional<double> durationSeconds, bool estimated, std::optional<qint64> sizeBytes);
    static QString textFor(std::optional<double> durationSeconds, bool estimated, std::optional<qint64> sizeBytes);
};

}  // namespace varnel
