/*
 * Brings a video file to the owner by two routes, a drop or the file chooser, and reports both
 * through onFile_. A drag carrying URLs switches dragging_ on, and a leave or a drop switches it
 * off; paintEvent picks its border, fill and icon colour from that flag. A drop is filtered in
 * takeDroppedUrls, while the chooser answers later, in a continuation that may find the zone gone.
 */
#include "screens/home/VideoDropZone.h"

#include "core/UncaughtErrors.h"
#include "meetings/SupportedMediaFormat.h"
#include "screens/home/FileDialogs.h"
#include "screens/home/HomeIcons.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/MiniIconButton.h"
#include "screens/kit/SecondaryPillButton.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace varnel {

VideoDropZone::VideoDropZone(Texts texts, std::function<void(const QString&)> onFile, std::function<void()> onCancel,
                             QWidget* parent)
    : QWidget(parent), texts_(std::move(texts)), onFile_(std::move(onFile)), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("video-drop-zone"));
    setAcceptDrops(true);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    // The top margin of 92 px leaves 40 px of air, the 40 px icon that paintEvent draws at y 40,
    // and a 12 px gap before the prompt. Change it together with the icon rectangle there, since
    // the layout knows nothing of the icon.
    column->setContentsMargins(24, 40 + 40 + 12, 24, 40);
    column->setSpacing(0);
    auto* prompt = new QLabel(texts_.prompt, this);
    prompt->setObjectName(QStringLiteral("video-drop-prompt"));
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    prompt->setStyleSheet(QStringLiteral("color: #9CA3AF; font-size: 13px; background: transparent;"));
    column->addWidget(prompt);
    column->addSpacing(6);
    auto* orLabel = new QLabel(texts_.orText, this);
    orLabel->setAlignment(Qt::AlignCenter);
    orLabel->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.30); font-size: 12px; background: transparent;"));
    column->addWidget(orLabel);
    column->addSpacing(10);
    choose_ = new SecondaryPillButton(texts_.choose, [this] { chooseFile(); }, std::nullopt, this);
    choose_->setObjectName(QStringLiteral("video-drop-choose"));
    column->addWidget(choose_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    const QString closeText = KitPainter::text(this, QStringLiteral("Close"), QStringLiteral("Закрыть"));
    close_ = new MiniIconButton(HomeIcons::close, closeText, [this] {
        if (onCancel_) onCancel_();
    }, this);
    close_->setObjectName(QStringLiteral("video-drop-close"));
    column->addWidget(close_, 0, Qt::AlignHCenter);
}

void VideoDropZone::setDragging(bool dragging) {
    if (dragging_ == dragging) return;
    dragging_ = dragging;
    update();
}

void VideoDropZone::chooseFile() {
    const bool ru = KitPainter::isRussian(this);
    QFuture<std::optional<QString>> chosen = FileDialogs::openFile(
        this, {ru ? QStringLiteral("Видеофайл") : QStringLiteral("Video file"), SupportedMediaFormat::extensionsOf(MediaKind::video)});
    // The zone may be deleted while the chooser is open, so the continuation goes through this
    // guard. No path or an empty one calls nothing.
    QPointer<VideoDropZone> self(this);
    chosen.then(this, [self](const std::optional<QString>& path) {
        if (self && path && !path->isEmpty() && self->onFile_) self->onFile_(*path);
    });
}

void VideoDropZone::takeDroppedUrls(const QList<QUrl>& urls) {
    // Cleared before the early returns, because Qt sends no leave event after a drop and a refused
    // file would otherwise leave the zone highlighted.
    setDragging(false);
    if (urls.isEmpty()) return;
    // Only the first URL is judged: if it is unsupported, a supported second one is not tried.
    const QUrl& first = urls.first();
    if (!first.isLocalFile()) return;
    const QString path = first.toLocalFile();
    if (!SupportedMediaFormat::fromPath(path)) return;
    if (onFile_) onFile_(path);
}

void VideoDropZone::dragEnterEvent(QDragEnterEvent* event) {
    // Without acceptance here Qt delivers no drop. The extension is not looked at yet, so an
    // unsupported file also highlights the zone and is turned away on the drop.
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    setDragging(true);
}

void VideoDropZone::dragLeaveEvent(QDragLeaveEvent*) { setDragging(false); }

void VideoDropZone::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    takeDroppedUrls(urls);
}

void VideoDropZone::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = kit::lightAccent();
    const double border = dragging_ ? 2 : 1;
    // A pen is centred on its path, so the shape is inset by half the border: 1 px for the 2 px
    // border, 0.5 px for the 1 px one, which keeps the stroke within the widget.
    const QRectF shape = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(QPen(dragging_ ? accent : kit::strongBorder(), border));
    painter.setBrush(dragging_ ? kit::withAlpha(accent, 0.08) : kit::white(0.03));
    painter.drawRoundedRect(shape, 16, 16);
    MaterialIcons::paint(painter, QRectF(0, 40, width(), 40), HomeIcons::videoFile, 40,
                         dragging_ ? accent : kit::secondaryText());
}

}  // namespace varnel
