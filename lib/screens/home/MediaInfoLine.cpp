/*
 * Shows a media file's duration and size in one centred line. setInfo() replaces the whole text on
 * each call, so a part not passed again disappears, and the label hides when textFor() gives
 * nothing.
 */
#include "screens/home/MediaInfoLine.h"

#include "screens/home/FormatMediaDuration.h"

#include <QStringList>

namespace varnel {

MediaInfoLine::MediaInfoLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("media-info-line"));
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("color: #9CA3AF; font-size: 12px; background: transparent;"));
    hide();
}

QString MediaInfoLine::textFor(std::optional<double> durationSeconds, bool estimated, std::optional<qint64> sizeBytes) {
    QStringList parts;
    if (const auto duration = formatMediaDuration(durationSeconds, estimated)) parts << *duration;
    // A megabyte is 1,048,576 bytes here, so 1,572,864 bytes give "1.5 MB". A known size of 0
    // still shows as "0.0 MB".
    if (sizeBytes) parts << QString::number(*sizeBytes / 1024.0 / 1024.0, 'f', 1) + QStringLiteral(" MB");
    return parts.join(QStringLiteral(" · "));
}

void MediaInfoLine::setInfo(std::optional<double> durationSeconds, bool estimated, std::optional<qint64> sizeBytes) {
    const QString text = textFor(durationSeconds, estimated, sizeBytes);
    setText(text);
    setVisible(!text.isEmpty());
}

}  // namespace varnel
