/*
 * Asks the user to pick one of several audio tracks. ask() gives showDsDialog() a builder for the
 * content, and the builder wires the rows and the cancel button to the close function it receives.
 * A row closes with its track's index and the cancel button with an invalid QVariant. The dialog's
 * QVariant future is then turned into an optional index for the caller.
 */
#include "screens/home/AudioTrackDialog.h"

#include "screens/home/HomeDialogParts.h"
#include "screens/home/HomeIcons.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/SecondaryPillButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

namespace {
// One compact list row: the audio-track icon and the track's text.
class AudioTrackRow : public KitControl {
public:
    AudioTrackRow(const QString& label, std::function<void()> onTap, QWidget* parent)
        : KitControl(parent), label_(label), onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("audio-track-row"));
        // The label is painted by hand and not held in a child widget, so assistive tools learn it
        // from this name.
        setAccessibleName(label);
        setHoverAnimation(200, std::nullopt);
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The white fill goes from 3 % at a hover progress of 0 to 8 % at 1.
        p.setBrush(kit::white(0.03 + 0.05 * hoverProgress()));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        MaterialIcons::paint(p, QRectF(12, 10, 20, 20), HomeIcons::audiotrack, 20, kit::lightAccent());
        // The icon ends at x = 32, so the text begins 12 px after it and stops 12 px before the
        // right edge (44 + 12 = 56).
        KitPainter::drawText(p, QRectF(44, 0, width() - 56, height()), Qt::AlignLeft | Qt::AlignVCenter, label_,
                             TextStyle::of(14, 400, Qt::white));
        paintFocusRing(p, rect(), 10);
    }
    void activate() override {
        KitControl::activate();
        // The callback comes last because it can close the dialog that holds this row; nothing
        // touches the row after it.
        if (onTap_) onTap_();
    }

private:
    QString label_;
    std::function<void()> onTap_;
};
}  // namespace

QString AudioTrackDialog::trackLabel(const AudioTrackInfo& track, bool russian) {
    // A track with index 2 and no known codec or channel count reads "Track 2 — ?, 0ch".
    QString text = (russian ? QStringLiteral("Дорожка ") : QStringLiteral("Track ")) + QString::number(track.index) +
                   QStringLiteral(" — ") + track.codec.value_or(QStringLiteral("?")) + QStringLiteral(", ") +
                   QString::number(track.channels.value_or(0)) + QStringLiteral("ch");
    // A language that is present but empty counts as unknown, which avoids a separator with
    // nothing behind it.
    if (track.language && !track.language->isEmpty()) text += QStringLiteral(" · ") + *track.language;
    return text;
}

QFuture<std::optional<int>> AudioTrackDialog::ask(QWidget* context, const AudioTrackList& tracks) {
    const bool ru = KitPainter::isRussian(context);
    // The builder holds its own copies of the language flag and the track list, so it does not
    // depend on the caller's list staying alive.
    QFuture<QVariant> answer = showDsDialog(
        context,
        [ru, tracks](const DsDialogClose& close) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("audio-track-dialog"));
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(24, 24, 24, 20);
            column->setSpacing(8);
            column->addWidget(homeDialogTitle(ru ? QStringLiteral("В этом видео несколько аудиодорожек")
                                                 : QStringLiteral("This video has multiple audio tracks"),
                                              content));
            column->addWidget(homeDialogText(ru ? QStringLiteral("Выберите, какую транскрибировать")
                                                : QStringLiteral("Choose which one to transcribe"),
                                             content));
            column->addSpacing(4);
            for (const AudioTrackInfo& track : tracks) {
                // The index is copied into the callback because the loop's reference ends with the
                // builder. It is the track's own index and not its place in the list: with tracks
                // 1 and 3, the second row answers 3.
                auto* row = new AudioTrackRow(trackLabel(track, ru), [close, index = track.index] { close(index); }, content);
                installArrowFocus(row);
                column->addWidget(row);
            }
            column->addSpacing(8);
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            // The invalid QVariant is the "no choice" answer that the conversion at the end looks
            // for.
            auto* cancel = new SecondaryPillButton(ru ? QStringLiteral("Отмена") : QStringLiteral("Cancel"),
                                                   [close] { close(QVariant()); }, std::nullopt, content);
            cancel->setObjectName(QStringLiteral("audio-track-cancel"));
            buttons->addWidget(cancel);
            column->addLayout(buttons);
            return content;
        },
        kMaxWidth);
    // With the Sync policy the conversion runs where the answer is delivered, without going
    // through a thread pool.
    return answer.then(QtFuture::Launch::Sync, [](const QVariant& value) -> std::optional<int> {
        // This has to come before toInt(), which turns an invalid QVariant into 0, a number that
        // could pass for a track's index.
        if (!value.isValid()) return std::nullopt;
        return value.toInt();
    });
}

}  // namespace varnel
