/*
 * Builds a column of labels, a waveform and a cancel button once and then refills it from the
 * orchestrator's file transcription state. The orchestrator's changed signal leads to refresh(),
 * which is where the texts reach the widgets; the text methods compute their answer from the live
 * state and store nothing, so they give the current value between refreshes too. Cancelling is
 * only passed on to the orchestrator, and the card itself changes when the next signal arrives.
 * Whether the card should be on screen at all is answered by appliesTo(), not by the card hiding
 * itself.
 */
#include "screens/home/FileTranscriptionProgressCard.h"

#include "dictation/FileTranscriptionController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "screens/home/FileProgressWaveform.h"
#include "screens/home/FlatTextButton.h"
#include "screens/home/FormatMediaDuration.h"
#include "screens/home/HomeIcons.h"
#include "screens/home/MediaInfoLine.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

namespace {
QLabel* iconLabel(char32_t icon, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixel ratio is read from the parent once, when the label is made.
    label->setPixmap(MaterialIcons::pixmap(icon, size, kit::secondaryText(), parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}
QLabel* textLabel(const QString& name, const QString& style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // File names come from the user. QLabel guesses the format by default, so a name with markup
    // in it, such as "<b>a</b>.mp3", would be rendered as rich text instead of being shown as it
    // is.
    label->setTextFormat(Qt::PlainText);
    // A further declaration is appended, so the style passed in has to end with a semicolon.
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    return label;
}
}  // namespace

FileTranscriptionProgressCard::FileTranscriptionProgressCard(TranscriptionOrchestrator& orchestrator,
                                                             VisualizerStyleController& styles, UiClock& clock, QWidget* parent)
    : QWidget(parent), orchestrator_(orchestrator) {
    setObjectName(QStringLiteral("file-progress-card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    icon_ = iconLabel(HomeIcons::audioFile, 48, this);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    name_ = textLabel(QStringLiteral("file-progress-name"), QStringLiteral("color: white; font-size: 16px; font-weight: 500;"), this);
    name_->setAlignment(Qt::AlignCenter);
    name_->setWordWrap(true);
    // Room for two lines plus 4 px: a line spacing of 19 px gives 42 px. A longer name is cut off
    // there instead of pushing the rest of the card down.
    name_->setMaximumHeight(name_->fontMetrics().lineSpacing() * 2 + 4);
    column->addWidget(name_);
    column->addSpacing(8);
    phase_ = textLabel(QStringLiteral("file-progress-phase"), QStringLiteral("color: #9CA3AF; font-size: 14px;"), this);
    phase_->setAlignment(Qt::AlignCenter);
    column->addWidget(phase_);
    column->addSpacing(4);
    info_ = new MediaInfoLine(this);
    column->addWidget(info_);
    column->addSpacing(24);
    waveform_ = new FileProgressWaveform(styles, clock, this);
    column->addWidget(waveform_);

    // The percentage and the times share one parent, so refresh() shows or hides them with a
    // single call and the layout closes the gap.
    progressBlock_ = new QWidget(this);
    auto* block = new QVBoxLayout(progressBlock_);
    block->setContentsMargins(0, 4, 0, 0);
    block->setSpacing(4);
    percent_ = textLabel(QStringLiteral("file-progress-percent"), QStringLiteral("color: white; font-size: 12px;"), progressBlock_);
    percent_->setAlignment(Qt::AlignCenter);
    // DejaVu Sans, the screens' font, has tabular figures by default.
    block->addWidget(percent_);
    auto* times = new QHBoxLayout;
    times->setSpacing(4);
    // This stretch and the one at the end of the row keep the times centred, whatever their width.
    times->addStretch(1);
    elapsedIcon_ = iconLabel(HomeIcons::timer, 14, progressBlock_);
    times->addWidget(elapsedIcon_);
    elapsed_ = textLabel(QStringLiteral("file-progress-elapsed"), QStringLiteral("color: #9CA3AF; font-size: 12px;"), progressBlock_);
    times->addWidget(elapsed_);
    times->addSpacing(12);
    remainingIcon_ = iconLabel(HomeIcons::hourglass, 14, progressBlock_);
    times->addWidget(remainingIcon_);
    remaining_ = textLabel(QStringLiteral("file-progress-remaining"), QStringLiteral("color: #9CA3AF; font-size: 12px;"), progressBlock_);
    times->addWidget(remaining_);
    times->addStretch(1);
    block->addLayout(times);
    column->addWidget(progressBlock_);
    column->addSpacing(16);
    // Made without a label; the refresh() at the end of the constructor supplies it in the current
    // language.
    cancel_ = new FlatTextButton(QString(), [this] { orchestrator_.cancelFileTranscription(); }, HomeIcons::close, this);
    cancel_->setObjectName(QStringLiteral("file-progress-cancel"));
    column->addWidget(cancel_, 0, Qt::AlignHCenter);

    // Connected last, because refresh() writes to the widgets made above. The card keeps a
    // reference to the orchestrator, which therefore has to outlive it.
    connect(&orchestrator_, &TranscriptionOrchestrator::changed, this, &FileTranscriptionProgressCard::refresh);
    refresh();
}

// Static, so the panel can ask before a card exists. An empty file name still counts as one here;
// nameText() then puts its general wording in its place.
bool FileTranscriptionProgressCard::appliesTo(const TranscriptionOrchestrator& orchestrator) {
    const FileTranscriptionController& file = orchestrator.fileTranscription();
    return file.isTranscribingFile() && file.fileName().has_value();
}

QString FileTranscriptionProgressCard::nameText() const {
    const auto& name = orchestrator_.fileTranscription().fileName();
    if (name && !name->isEmpty()) return *name;
    return KitPainter::text(this, QStringLiteral("audio file"), QStringLiteral("Аудиофайл"));
}

QString FileTranscriptionProgressCard::phaseText() const {
    // Extraction is the one phase with its own wording; any other value of the phase reads as
    // transcribing.
    if (orchestrator_.fileTranscription().filePhase() == FileTranscriptionPhase::extracting)
        return KitPainter::text(this, QStringLiteral("Extracting audio..."), QStringLiteral("Извлечение аудио..."));
    return KitPainter::text(this, QStringLiteral("Transcribing..."), QStringLiteral("Транскрибирую..."));
}

bool FileTranscriptionProgressCard::showsProgressRow() const { return orchestrator_.fileTranscription().fileProgress() > 0; }

QString FileTranscriptionProgressCard::percentText() const {
    if (!showsProgressRow()) return {};
    // The cast cuts off the fraction, so 0.996 shows as 99% and 100% appears only once the
    // progress is complete. A very small progress such as 0.004 already shows the row, with 0%.
    return QString::number(static_cast<int>(orchestrator_.fileTranscription().fileProgress() * 100)) + u'%';
}

QString FileTranscriptionProgressCard::elapsedText() const {
    // A time that cannot be formatted, because there is none or it is not finite, becomes an empty
    // text.
    return formatMediaDuration(orchestrator_.fileTranscription().fileElapsedSeconds()).value_or(QString());
}

QString FileTranscriptionProgressCard::remainingText() const {
    const auto& eta = orchestrator_.fileTranscription().fileEtaSeconds();
    if (!eta) return QStringLiteral("…");
    // The ellipsis has two causes: no estimate above, or an estimate that is not finite here.
    return formatMediaDuration(*eta).value_or(QStringLiteral("…"));
}

void FileTranscriptionProgressCard::refresh() {
    const FileTranscriptionController& file = orchestrator_.fileTranscription();
    name_->setText(nameText());
    phase_->setText(phaseText());
    info_->setInfo(file.fileDurationSeconds(), file.fileDurationIsEstimated(), file.fileSizeBytes());
    waveform_->setProgress(file.fileProgress());
    progressBlock_->setVisible(showsProgressRow());
    percent_->setText(percentText());
    elapsed_->setText(elapsedText());
    remaining_->setText(remainingText());
    // Set on each refresh although it does not depend on the run, since a refresh also follows a
    // change of language.
    cancel_->setLabel(KitPainter::text(this, QStringLiteral("Cancel"), QStringLiteral("Отменить")));
}

void FileTranscriptionProgressCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A widget without a locale of its own takes over its parent's, so a new parent can call for
    // another language just as a locale change does.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::ParentChange) refresh();
}

}  // namespace varnel
