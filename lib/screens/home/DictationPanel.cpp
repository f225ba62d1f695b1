/*
 * Shows one of five faces: file card, processing, result, live text or ready. State flows in one
 * direction: read() gathers it from the orchestrator and the language model, faceFor() picks the
 * face, and setState() either builds that face or updates the one already there. The pointers to a
 * face's widgets are set while that face is up and nulled by clearFace(), so face_ has to match
 * what was built before updateFace() runs. Audio metrics bypass this state and go straight to the
 * visualizer. Corrected and formatted texts go back to the orchestrator, not into the panel's own
 * state.
 */
#include "screens/home/DictationPanel.h"

#include "core/l10n/AppLocalizations.h"
#include "dictation/FileTranscriptionController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "llm/LlmCoordinator.h"
#include "screens/UiClock.h"
#include "screens/editor/ResultTextEditor.h"
#include "screens/home/AudioQualityChip.h"
#include "screens/home/FileTranscriptionProgressCard.h"
#include "screens/home/LiveTranscriptText.h"
#include "screens/home/VisualizerView.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/ProgressRing.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace varnel {

namespace {

// A row that centres its one child and keeps it at most maxWidth wide.
QWidget* panelCentred(QWidget* child, int maxWidth) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    child->setMaximumWidth(maxWidth);
    // The child takes the width up to its maximum, the two stretches the rest.
    layout->addStretch(1);
    // With a maximum of 600 in a row of 1000 px, the child gets 600 and the stretches 200 each. In
    // a row of 400 px, the factors 1000 to 1 leave each stretch less than a pixel.
    layout->addWidget(child, 1000);
    layout->addStretch(1);
    return row;
}

QScrollArea* panelScrollArea() {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long text wraps and no horizontal scroll bar is
    // needed.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    return area;
}

QString panelHtmlSpan(const QString& text, const QString& style) {
    // The transcript is plain text going into a rich-text label; unescaped, a "<" in it would be
    // read as the start of a tag.
    return QStringLiteral("<span style=\"") + style + QStringLiteral("\">") + text.toHtmlEscaped() + QStringLiteral("</span>");
}

}  // namespace

DictationPanelState DictationPanelState::read(const TranscriptionOrchestrator* orchestrator, const LlmCoordinator* llm,
                                              bool hasResult, bool recording) {
    // A null orchestrator or language model leaves its fields at their defaults, so callers may
    // pass either as null.
    DictationPanelState s;
    s.hasResult = hasResult;
    s.recording = recording;
    if (orchestrator) {
        const FileTranscriptionController& file = orchestrator->fileTranscription();
        s.transcribingFile = file.isTranscribingFile();
        s.fileNameKnown = file.fileName().has_value();
        s.mode = orchestrator->processingMode();
        s.realtimeEngine = orchestrator->isRealtimeEngine();
        s.finalText = orchestrator->finalText();
        s.partialText = orchestrator->currentText();
        s.committedText = orchestrator->confirmedText();
        s.tailText = orchestrator->hypothesisText();
        s.processedText = orchestrator->processedText();
    }
    if (llm) {
        s.llmProcessing = llm->isProcessing();
        // This says that a model path is set and not that the model is enabled; formatText()
        // checks that when it is used.
        s.canFormat = llm->modelPath.has_value();
    }
    return s;
}

DictationPanel::DictationPanel(Deps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : &UiClock::system()) {
    setObjectName(QStringLiteral("dictation-panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The panel owns this as a child, and formatText() looks it up again to wait for the model's
    // answer.
    new ControlLifetime(this);
    buildFace();
}

DictationPanel::Face DictationPanel::faceFor(const DictationPanelState& s) {
    // The order of these tests is the priority. A file being transcribed under a known name gets
    // its card even while an earlier result is still there.
    if (s.transcribingFile && s.fileNameKnown) return Face::fileCard;
    // The language model's work brings up this face just outside the dictation mode. In that mode
    // a recording without a result stays on the live face while the model works.
    if ((s.transcribingFile && !s.fileNameKnown) || (s.llmProcessing && s.mode != ProcessingMode::dictation))
        return Face::processing;
    // A result outranks a recording, so with both set the result is shown.
    if (s.hasResult) return Face::result;
    if (s.recording) return Face::live;
    return Face::ready;
}

std::optional<int> DictationPanel::liveWordCount(const DictationPanelState& s) {
    if (s.finalText.isEmpty() && s.partialText.isEmpty() && s.committedText.isEmpty()) return std::nullopt;
    // The spaces keep the parts from running together: "one two" and "three" would otherwise join
    // as "twothree".
    return TranscriptionOrchestrator::wordCount(s.finalText + u' ' + s.committedText + u' ' + s.tailText);
}

QString DictationPanel::text(const char* english, const char* russian) const {
    return KitPainter::text(this, QString::fromUtf8(english), QString::fromUtf8(russian));
}

void DictationPanel::setState(const DictationPanelState& state) {
    const Face next = faceFor(state);
    state_ = state;
    // Staying on the same face keeps its widgets, and with them state such as the scroll position,
    // through frequent updates.
    if (next != face_ || !built_) {
        // buildFace() reads both face_ and state_, so the two are set before it is called.
        face_ = next;
        buildFace();
    } else {
        updateFace();
    }
}

void DictationPanel::setMetrics(const std::optional<AudioMetricsV3>& metrics) {
    // The metrics are kept on the other faces too, because buildLive() gives the last ones to the
    // visualizer it creates.
    metrics_ = metrics;
    if (face_ == Face::live && visualizer_) visualizer_->setMetrics(metrics);
}

void DictationPanel::clearFace() {
    if (faceWidget_) {
        layout()->removeWidget(faceWidget_);
        // deleteLater() takes effect once control is back in the event loop, so the old face is
        // hidden now to keep it from showing beside the new one. The delay also matters when the
        // change starts in a callback of the face's own editor.
        faceWidget_->hide();
        faceWidget_->deleteLater();
    }
    // The widgets are about to go, so their pointers are cleared together; setMetrics() relies on
    // a null visualizer_ to know there is none.
    faceWidget_ = nullptr;
    editor_ = nullptr;
    readyLabel_ = processingLabel_ = wordCount_ = nullptr;
    liveFinal_ = nullptr;
    wordSpace_ = textSpacer_ = textColumn_ = nullptr;
    textArea_ = nullptr;
    liveTranscript_ = nullptr;
    chip_ = nullptr;
    visualizer_ = nullptr;
    fileCard_ = nullptr;
}

void DictationPanel::buildFace() {
    clearFace();
    built_ = true;
    switch (face_) {
    case Face::fileCard: {
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        // The card takes both by reference, so without either one this face stays an empty holder.
        if (deps_.orchestrator && deps_.styles) {
            fileCard_ = new FileTranscriptionProgressCard(*deps_.orchestrator, *deps_.styles, *clock_);
            column->addWidget(panelCentred(fileCard_, kLiveMaxWidth));
        }
        column->addStretch(1);
        faceWidget_ = holder;
        break;
    }
    case Face::processing: faceWidget_ = buildProcessing(); break;
    case Face::result: faceWidget_ = buildResult(); break;
    case Face::live: faceWidget_ = buildLive(); break;
    case Face::ready: faceWidget_ = buildReady(); break;
    }
    faceWidget_->setObjectName(QStringLiteral("dictation-face"));
    layout()->addWidget(faceWidget_);
    faceWidget_->show();
    // The builders for processing, live and ready leave their labels without text. Filling them
    // here means that building, state updates and language changes share one path.
    updateFace();
}

QWidget* DictationPanel::buildProcessing() {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    auto* ring = new ProgressRing(36, holder);
    ring->setClock(*clock_);
    ring->setColor(kit::lightAccent());
    ring->setStroke(4);
    column->addWidget(ring, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    processingLabel_ = new QLabel;
    processingLabel_->setObjectName(QStringLiteral("panel-processing"));
    processingLabel_->setAlignment(Qt::AlignHCenter);
    processingLabel_->setStyleSheet(TextStyle::of(14, 400, kit::secondaryText()).css());
    column->addWidget(processingLabel_);
    column->addStretch(1);
    return holder;
}

QWidget* DictationPanel::buildResult() {
    auto* area = panelScrollArea();
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(8, 40, 8, 16);
    column->setSpacing(0);
    ResultTextEditor::Inputs in;
    // The processed text wins when there is one, and the unprocessed text then goes along as
    // rawText. With the final text "hi there" and the processed text "Hi there.", the editor shows
    // the second and keeps the first.
    in.text = state_.processedText.value_or(state_.finalText);
    in.rawText = state_.processedText ? state_.finalText : QString();
    // The editor's callbacks hold a guarded pointer, so a call that comes after the panel is gone
    // does nothing.
    QPointer<DictationPanel> self(this);
    in.onFormat = [self](const QString& text) {
        if (self) self->formatText(text);
    };
    // A corrected text becomes the shown result; formatting stays the chip's.
    in.onCorrected = [self](const QString& text) {
        if (self && self->deps_.orchestrator) self->deps_.orchestrator->setProcessedText(text);
    };
    in.spellCheck = deps_.spellCheck;
    in.dictionary = deps_.terms;
    in.canFormat = state_.canFormat;
    editor_ = new ResultTextEditor(std::move(in), *clock_);
    editor_->setObjectName(QStringLiteral("panel-result-editor"));
    column->addWidget(panelCentred(editor_, kResultMaxWidth));
    column->addStretch(1);
    area->setWidget(inner);
    return area;
}

QWidget* DictationPanel::buildLive() {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    textArea_ = panelScrollArea();
    textArea_->setObjectName(QStringLiteral("panel-live-text"));
    // Anchored at its end: the newest line stays in view.
    QScrollBar* bar = textArea_->verticalScrollBar();
    // The new maximum is known once the layout has run, so the jump to the end hangs on the range
    // change; right after setText() the bar would still have its old range. With the bar as
    // context, the connection ends with it.
    connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int max) { bar->setValue(max); });
    auto* inner = new QWidget;
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(0, 16, 0, 0);
    innerColumn->setSpacing(0);
    // The stretch above pushes a short text down, so the first lines appear at the bottom of the
    // area, near the word count.
    innerColumn->addStretch(1);
    textColumn_ = new QWidget;
    auto* texts = new QVBoxLayout(textColumn_);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    liveFinal_ = new QLabel;
    liveFinal_->setObjectName(QStringLiteral("panel-live-final"));
    liveFinal_->setWordWrap(true);
    // A fixed format keeps QLabel from guessing between plain and rich text; it goes together with
    // the escaping in panelHtmlSpan().
    liveFinal_->setTextFormat(Qt::RichText);
    liveFinal_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    liveFinal_->setStyleSheet(QStringLiteral("background: transparent;"));
    texts->addWidget(liveFinal_);
    liveTranscript_ = new LiveTranscriptText(*clock_);
    texts->addWidget(liveTranscript_);
    innerColumn->addWidget(panelCentred(textColumn_, kLiveMaxWidth));
    textArea_->setWidget(inner);
    column->addWidget(textArea_, 1);
    // The spacer has the same stretch as the text area, and updateLiveTexts() shows exactly one of
    // them, so the widgets below keep their place when the first words arrive.
    textSpacer_ = new QWidget;
    textSpacer_->setObjectName(QStringLiteral("panel-live-spacer"));
    column->addWidget(textSpacer_, 1);

    wordCount_ = new QLabel;
    wordCount_->setObjectName(QStringLiteral("panel-word-count"));
    wordCount_->setAlignment(Qt::AlignHCenter);
    wordCount_->setContentsMargins(0, 8, 0, 8);
    wordCount_->setStyleSheet(TextStyle::of(12, 400, kit::white(0.30)).css());
    column->addWidget(wordCount_);
    // This fills the gap while there is no word count to show.
    wordSpace_ = new QWidget;
    wordSpace_->setFixedHeight(16);
    column->addWidget(wordSpace_);

    chip_ = new AudioQualityChip(deps_.quality);
    column->addWidget(chip_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    visualizer_ = new VisualizerView(*deps_.styles, *clock_, true);
    visualizer_->setMetrics(metrics_);
    column->addWidget(panelCentred(visualizer_, kLiveMaxWidth));
    column->addSpacing(8);
    column->addStretch(1);
    return holder;
}

QWidget* DictationPanel::buildReady() {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    readyLabel_ = new QLabel;
    readyLabel_->setObjectName(QStringLiteral("panel-ready"));
    readyLabel_->setAlignment(Qt::AlignHCenter);
    readyLabel_->setStyleSheet(TextStyle::of(24, 400, kit::secondaryText()).css());
    column->addWidget(readyLabel_);
    column->addSpacing(24);
    visualizer_ = new VisualizerView(*deps_.styles, *clock_, false);
    // The visualizer takes ownership of the effect, which dims it as a whole to 30 %.
    auto* dim = new QGraphicsOpacityEffect(visualizer_);
    dim->setOpacity(0.30);
    visualizer_->setGraphicsEffect(dim);
    column->addWidget(panelCentred(visualizer_, kLiveMaxWidth));
    column->addStretch(1);
    return holder;
}

void DictationPanel::updateLiveTexts() {
    const bool anyText = !state_.finalText.isEmpty() || !state_.partialText.isEmpty() || !state_.committedText.isEmpty() ||
                         !state_.tailText.isEmpty();
    textArea_->setVisible(anyText);
    textSpacer_->setVisible(!anyText);
    const QString finalStyle = QStringLiteral("color:#ffffff;");
    // A realtime engine's final text goes into the label and its committed and tail texts into the
    // live transcript. For other engines the label holds the final and partial texts together.
    if (state_.realtimeEngine) {
        liveFinal_->setVisible(!state_.finalText.isEmpty());
        liveFinal_->setText(QStringLiteral("<div style=\"font-size:18px;\">") + panelHtmlSpan(state_.finalText, finalStyle) +
                            QStringLiteral("</div>"));
        liveTranscript_->setTexts(state_.committedText, state_.tailText);
    } else {
        QString html;
        if (!state_.finalText.isEmpty()) html += panelHtmlSpan(state_.finalText, finalStyle);
        if (!state_.partialText.isEmpty()) {
            // The space is added just when both parts exist: the final text "Hello" and the
            // partial text "wor" read "Hello wor", with the second part in dimmed italics.
            if (!state_.finalText.isEmpty()) html += u' ';
            html += panelHtmlSpan(state_.partialText, QStringLiteral("color:rgba(255,255,255,60%); font-style:italic;"));
        }
        liveFinal_->setVisible(!html.isEmpty());
        liveFinal_->setText(QStringLiteral("<div style=\"font-size:18px;\">") + html + QStringLiteral("</div>"));
        // Emptying the transcript removes text that a realtime engine may have left there.
        liveTranscript_->setTexts(QString(), QString());
    }
    const std::optional<int> n = liveWordCount(state_);
    // The count and its placeholder swap places, so one of the two is visible at a time.
    wordCount_->setVisible(n.has_value());
    wordSpace_->setVisible(!n.has_value());
    if (n) wordCount_->setText(AppLocalizations::forLocale(KitPainter::isRussian(this) ? QStringLiteral("ru") : QStringLiteral("en")).wordCount(*n));
}

void DictationPanel::updateFace() {
    switch (face_) {
    // The card was given the orchestrator itself, so no state is passed to it here.
    case Face::fileCard: break;
    case Face::processing: processingLabel_->setText(text("Processing...", "Обрабатываю текст...")); break;
    case Face::result:
        editor_->setInputs(state_.processedText.value_or(state_.finalText), state_.processedText ? state_.finalText : QString(),
                           state_.canFormat);
        break;
    case Face::live: updateLiveTexts(); break;
    case Face::ready: readyLabel_->setText(text("Ready", "Готов вас слушать...")); break;
    }
}

void DictationPanel::changeEvent(QEvent* event) {
    // Setting the texts again is enough for a new language, so the face and its widgets stay.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) updateFace();
    QWidget::changeEvent(event);
}

void DictationPanel::formatText(const QString& input) {
    // The continuation below captures this copy and so doesn't reach into the panel. Without an
    // orchestrator there is nowhere to put an answer or an error, so nothing is started.
    auto orchestrator = deps_.orchestrator;
    if (!orchestrator) return;
    if (!deps_.llm || !deps_.llm->enabled()) {
        orchestrator->setErrorMessage(text("LLM model isn't connected — enable it in Settings to format text",
                                           "ЛЛМ-модель не подключена — включите её в Настройках, чтобы форматировать текст"));
        return;
    }
    // The message is translated now, while the panel is at hand, because the continuation doesn't
    // hold the panel.
    const QString notReady = text("Couldn't format the text — the model isn't ready", "Не удалось отформатировать текст — модель не готова");
    // The constructor made this a direct child; searching direct children alone avoids finding one
    // that belongs to a control deeper inside.
    auto* lifetime = findChild<ControlLifetime*>(QString(), Qt::FindDirectChildrenOnly);
    lifetime->whenDone(deps_.llm->processWithDefaults(input, orchestrator->processingMode()),
                       [orchestrator, notReady](std::optional<QString> answer) {
                           // A missing answer sets the message and leaves the earlier processed
                           // text in place. A real answer becomes the processed text, which
                           // reaches the editor through the next setState().
                           if (!answer) orchestrator->setErrorMessage(notReady);
                           else orchestrator->setProcessedText(*answer);
                       });
}

}  // namespace varnel
