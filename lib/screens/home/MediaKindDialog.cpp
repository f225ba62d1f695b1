/*
 * Asks for the kind of media and delivers it as a future, empty when the dialog closes without a
 * choice. The kind travels through the dialog's QVariant answer as an int: each tile closes with
 * its enumerator cast to int, and the continuation on the answer casts it back.
 */
#include "screens/home/MediaKindDialog.h"

#include "screens/home/HomeDialogParts.h"
#include "screens/home/HomeIcons.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/IconTile.h"
#include "screens/kit/KitPainter.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varnel {

QFuture<std::optional<MediaKind>> MediaKindDialog::ask(QWidget* context) {
    const bool ru = KitPainter::isRussian(context);
    QFuture<QVariant> answer = showDsDialog(
        context,
        [ru](const DsDialogClose& close) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("media-kind-dialog"));
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(24, 24, 24, 24);
            column->setSpacing(16);
            column->addWidget(homeDialogTitle(ru ? QStringLiteral("Что транскрибировать?")
                                                 : QStringLiteral("What would you like to transcribe?"),
                                              content));
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            auto* audio = new IconTile(HomeIcons::audioFile, ru ? QStringLiteral("Аудиофайл") : QStringLiteral("Audio file"),
                                       [close] { close(static_cast<int>(MediaKind::audio)); }, content);
            audio->setObjectName(QStringLiteral("media-kind-audio"));
            auto* video = new IconTile(HomeIcons::videoFile, ru ? QStringLiteral("Видеофайл") : QStringLiteral("Video file"),
                                       [close] { close(static_cast<int>(MediaKind::video)); }, content);
            video->setObjectName(QStringLiteral("media-kind-video"));
            // Each tile needs its own filter, since the arrow press goes to the tile that has the
            // focus.
            installArrowFocus(audio);
            installArrowFocus(video);
            // Equal stretch lets both tiles share the row's spare width alike.
            row->addWidget(audio, 1);
            row->addWidget(video, 1);
            column->addLayout(row);
            return content;
        },
        kMaxWidth);
    return answer.then(QtFuture::Launch::Sync, [](const QVariant& value) -> std::optional<MediaKind> {
        // Tested first because toInt() on an invalid variant gives 0, which could not be told from
        // an enumerator with that value.
        if (!value.isValid()) return std::nullopt;
        return static_cast<MediaKind>(value.toInt());
    });
}

}  // namespace varnel
