/*
 * Runs the benchmark page, where a reference text is typed or transcribed from a file, read aloud
 * and scored, used to compare speech engines, and the stored scores are listed. The state sits in
 * members, and the refresh methods draw the cards from it, so a change sets the members first,
 * then refreshes, then emits refreshed(). Long work runs in coroutines; the page can be destroyed
 * while one waits, so code that touches it afterwards first checks a QPointer. Services may be
 * missing, and the steps that need them then do nothing or tell the user.
 */
#include "screens/benchmark/AutoTuningScreen.h"

#include "benchmark/BenchmarkRunner.h"
#include "benchmark/BenchmarkService.h"
#include "benchmark/EngineComparisonService.h"
#include "benchmark/ErrorAnalyzer.h"
#include "benchmark/StreamingQualityProbe.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "meetings/FileTranscriptionService.h"
#include "meetings/SupportedMediaFormat.h"
#include "platform/AppPathsPort.h"
#include "runtime/SttEngineBindings.h"
#include "screens/UiClock.h"
#include "screens/benchmark/AutoTuneCard.h"
#include "screens/benchmark/BenchmarkPalette.h"
#include "screens/benchmark/BenchmarkViews.h"
#include "screens/benchmark/WrapLayout.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/PageHeader.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/theme/TextStyle.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"
#include "stt/SttEngineRegistry.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace varnel {

namespace {

using P = BenchmarkPalette;
using V = BenchmarkViews;

// Returns null both when the service is not registered and when fetching it throws, so the page
// opens with fewer functions instead of failing. Only exceptions derived from std::exception are
// caught; others pass through.
template <typename T>
std::shared_ptr<T> registeredForBenchmark() {
    try {
        return ServiceLocator::isRegistered<T>() ? ServiceLocator::get<T>() : nullptr;
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[benchmark] сервис недоступен: ") + errorText(e));
        return nullptr;
    }
}

// A filled button has white text on 85 % of the colour, an outlined one has coloured text on 10 %.
// The disabled look is part of the sheet, so callers need only setEnabled().
QString benchmarkButtonStyle(const QColor& colour, bool filled) {
    return QStringLiteral(
               "QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 10px; padding: 7px 14px; }"
               "QPushButton:disabled { color: rgba(255,255,255,0.30); background: rgba(255,255,255,0.04);"
               " border-color: rgba(255,255,255,0.08); }")
        .arg(filled ? QStringLiteral("#FFFFFF") : P::css(colour), filled ? P::css(colour, 0.85) : P::css(colour, 0.10),
             P::css(colour, 0.35));
}

// An icon of 0 means no icon. The glyph's colour is fixed in the pixmap, so recolouring a button
// later needs a new icon as well as a new style, as refreshReadAloud() does.
QPushButton* benchmarkButton(const QString& label, char32_t icon, const QColor& colour, QWidget* parent, bool filled = false) {
    auto* b = new QPushButton(label, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(TextStyle::of(13, 600, colour).font());
    b->setStyleSheet(benchmarkButtonStyle(colour, filled));
    if (icon) b->setIcon(QIcon(MaterialIcons::pixmap(icon, 18, filled ? QColor(Qt::white) : colour, parent->devicePixelRatioF())));
    return b;
}

// For "/a/b.wav" the last slash is at 2, so the name starts at 3: "b.wav". Without a slash
// lastIndexOf() gives -1, the start becomes 0 and the whole string is returned.
QString benchmarkFileName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

// Leaves clock and pickFile alone. When they are empty, the constructor takes the system clock and
// pick() opens the file dialog.
AutoTuningScreen::Services AutoTuningScreen::Services::fromRegistry() {
    Services s;
    s.orchestrator = registeredForBenchmark<TranscriptionOrchestrator>();
    s.streamController = registeredForBenchmark<RecordingStreamController>();
    s.benchmark = registeredForBenchmark<BenchmarkService>();
    s.comparison = registeredForBenchmark<EngineComparisonService>();
    s.files = registeredForBenchmark<FileTranscriptionService>();
    s.runner = registeredForBenchmark<BenchmarkRunner>();
    // The lambda holds the factory's shared pointer, which keeps it alive, and asks for the list
    // at every call. Without a factory the function stays empty, so callers test it before use.
    if (auto factory = registeredForBenchmark<SttEngineFactory>()) s.visibleTypes = [factory] { return factory->visibleTypes(); };
    if (auto bindings = registeredForBenchmark<SttEngineBindings>()) s.melCalibrated = [bindings] { return bindings->customMelStatsActive(); };
    // Looks the probe up at call time, not now, so one that is registered after the page opened is
    // still found.
    s.lastSnapshot = []() -> std::optional<StreamingQualitySnapshot> {
        if (!ServiceLocator::isRegistered<StreamingQualityProbe>()) return std::nullopt;
        return ServiceLocator::get<StreamingQualityProbe>()->lastSnapshot();
    };
    if (auto paths = registeredForBenchmark<AppPathsPort>()) s.appDataFolder = paths->appDataDir();
    return s;
}

// The filter ends in a bracketed list of patterns separated by spaces, such as "(*.wav *.mp3)",
// which is the form Qt takes its patterns from.
std::optional<QString> AutoTuningScreen::openMediaDialog(QWidget* parent) {
    QStringList patterns;
    for (const SupportedMediaFormat& format : SupportedMediaFormat::all()) patterns << QStringLiteral("*.") + format.extension;
    const QString filter = QStringLiteral("Аудио и видео (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    // Qt returns a null string when the dialog is cancelled. It becomes nullopt here, so callers
    // can tell cancelling from an empty path.
    if (path.isNull()) return std::nullopt;
    return path;
}

// Needs no page object, so a coroutine or progress callback can still log after the page is gone.
void AutoTuningScreen::debug(const QString& line) { AppLog::debugPrint(line); }

// Limits the text by length first; refreshReadAloud() then shortens the result to the width of the
// label.
QString AutoTuningScreen::liveTextShown(const QString& text) { return V::cut(text, 60); }

// The initialiser of clock_ reads services_, because the parameter has been moved from by then.
// services_ must therefore be declared before clock_ in the class.
AutoTuningScreen::AutoTuningScreen(Services services, QWidget* parent)
    : NavigationPage(parent), services_(std::move(services)),
      clock_(services_.clock ? services_.clock : &UiClock::system()) {
    setObjectName(QStringLiteral("auto-tuning-screen"));
    // Every visible engine starts out selected. This comes before build(), whose
    // refreshComparison() checks the chips against the list.
    if (services_.visibleTypes) selectedEngines_ = services_.visibleTypes();
    build();
    if (services_.orchestrator)
        connect(services_.orchestrator.get(), &TranscriptionOrchestrator::changed, this,
                &AutoTuningScreen::onOrchestratorChanged);
    // Possible only after build(), which creates the field.
    connect(reference_, &QPlainTextEdit::textChanged, this, &AutoTuningScreen::onReferenceChanged);
    // The constructor cannot wait, so the history loads in the background and its panel stays
    // hidden until the rows are there.
    UncaughtErrors::detach(loadHistory().future());
}

AutoTuningScreen::~AutoTuningScreen() = default;

// ---- frame ----

QWidget* AutoTuningScreen::card(QWidget* slot) {
    // refreshHistory() finds the history panel as the parentWidget() of its slot, so the panel
    // made here has to be the direct parent of the wrapped widget.
    DsPanel::Style style;
    style.radius = 16;
    style.padding = QMarginsF(18, 16, 18, 16);
    auto* panel = new DsPanel(slot, style);
    return panel;
}

// Empties the slot but keeps its layout, which the refresh methods fill again. The slot must
// already have one.
void AutoTuningScreen::clear(QWidget* slot) { clearLayout(slot->layout()); }

// Takes the first item until none is left. Nested rows are emptied by recursion, so widgets inside
// an inner layout are removed too.
void AutoTuningScreen::clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once: the control whose click led here may
            // still be on the stack, so it goes later.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
            delete inner;  // the item itself
            // A nested layout is its own item, so falling through to the delete below would free
            // it twice.
            continue;
        }
        // Frees the wrapper of a widget, or a spacer. Deleting the wrapper does not delete the
        // widget, which was scheduled above.
        delete item;
    }
}

// Runs once, from the constructor. It creates the widgets that last as long as the page and the
// empty slots, and the refresh calls at the end give them their first content.
void AutoTuningScreen::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageHeader(QStringLiteral("WER Бенчмарк"), nullptr, this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("benchmark-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* outer = new QWidget;
    auto* outerRow = new QHBoxLayout(outer);
    outerRow->setContentsMargins(24, 8, 24, 32);
    auto* body = new QWidget(outer);
    body->setObjectName(QStringLiteral("benchmark-column"));
    body->setMaximumWidth(680);
    outerRow->addStretch(1);
    // The column gets nearly all the width until it reaches its maximum of 680, then the side
    // stretches share the rest. A page 1048 wide leaves 1000 inside the margins, so about 160
    // remain on each side.
    outerRow->addWidget(body, 100);
    outerRow->addStretch(1);
    auto* cards = new QVBoxLayout(body);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(16);
    scroll->setWidget(outer);
    // setWidget() turns automatic filling on, so it is switched off only after that call;
    // otherwise the page background would be covered.
    outer->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // 1. The reference text.
    auto* refBody = new QWidget;
    refBody->setObjectName(QStringLiteral("ReferenceTextCard"));
    auto* ref = new QVBoxLayout(refBody);
    ref->setContentsMargins(0, 0, 0, 0);
    ref->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(V::text(QStringLiteral("Эталонный текст"), 15, 600, V::primaryText(), refBody));
    head->addStretch(1);
    loadAudio_ = benchmarkButton(QStringLiteral("Загрузить аудио"), MaterialIcons::audioFile, P::blue(), refBody);
    loadAudio_->setObjectName(QStringLiteral("reference-load-audio"));
    // The click handler returns at the first wait. The future goes to UncaughtErrors::detach()
    // because nothing here awaits it.
    connect(loadAudio_, &QPushButton::clicked, this, [this] { UncaughtErrors::detach(loadReferenceFromFile().future()); });
    head->addWidget(loadAudio_);
    ref->addLayout(head);
    ref->addWidget(V::text(QStringLiteral("Введите текст или загрузите аудиофайл"), 12, 400, P::grey(), refBody));
    reference_ = new QPlainTextEdit(refBody);
    reference_->setObjectName(QStringLiteral("reference-field"));
    reference_->setPlaceholderText(QStringLiteral("Добрый день. Сегодня мы тестируем точность распознавания..."));
    reference_->setFont(TextStyle::of(14, 400, V::primaryText()).font());
    reference_->setFixedHeight(110);
    reference_->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { color: #F2F2F7; background: rgba(255,255,255,0.04); border: 1px solid rgba(255,255,255,0.10);"
        " border-radius: 10px; padding: 6px; }"));
    ref->addWidget(reference_);
    // Bar and line share one box, so refreshReference() shows or hides both with a single call.
    fileProgressBox_ = new QWidget(refBody);
    fileProgressBox_->setObjectName(QStringLiteral("reference-file-progress"));
    auto* progress = new QVBoxLayout(fileProgressBox_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(4);
    fileBar_ = new QProgressBar(fileProgressBox_);
    fileBar_->setTextVisible(false);
    fileBar_->setFixedHeight(3);
    fileBar_->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,0.08); border: none; }"
                                           "QProgressBar::chunk { background: #8AB4F8; }"));
    progress->addWidget(fileBar_);
    fileLine_ = V::text(QString(), 12, 400, P::grey(), fileProgressBox_);
    fileLine_->setObjectName(QStringLiteral("reference-file-line"));
    progress->addWidget(fileLine_);
    ref->addWidget(fileProgressBox_);
    cards->addWidget(card(refBody));

    // 2. Read aloud.
    readSlot_ = new QWidget;
    readSlot_->setObjectName(QStringLiteral("ReadAloudCard"));
    auto* read = new QHBoxLayout(readSlot_);
    read->setContentsMargins(0, 0, 0, 0);
    read->setSpacing(14);
    // Made without a label, since refreshReadAloud() sets text, icon, style and enabled state for
    // the current situation.
    readAloud_ = benchmarkButton(QString(), MaterialIcons::mic, P::blue(), readSlot_, true);
    readAloud_->setObjectName(QStringLiteral("read-aloud-button"));
    // One button starts and stops. The choice is made at the click from the orchestrator's state,
    // not from the label the button happens to show.
    connect(readAloud_, &QPushButton::clicked, this, [this] {
        if (isRecording()) UncaughtErrors::detach(stopAndEvaluate().future());
        else UncaughtErrors::detach(startReadAloud().future());
    });
    read->addWidget(readAloud_, 0, Qt::AlignTop);
    auto* status = new QVBoxLayout;
    status->setSpacing(4);
    readStatus_ = V::text(QString(), 13, 400, P::grey(), readSlot_);
    readStatus_->setObjectName(QStringLiteral("read-aloud-status"));
    status->addWidget(readStatus_);
    liveText_ = V::text(QString(), 13, 400, V::primaryText(), readSlot_);
    liveText_->setObjectName(QStringLiteral("read-aloud-live-text"));
    QFont italic = liveText_->font();
    italic.setItalic(true);
    liveText_->setFont(italic);
    liveText_->setMinimumWidth(1);
    // With the width ignored, a growing transcript cannot widen the card; the label takes what the
    // row leaves it and the text is shortened to fit.
    liveText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(liveText_);
    read->addLayout(status, 1);
    cards->addWidget(card(readSlot_));

    // 3. The result area (a panel per shown card).
    resultSlot_ = new QWidget(body);
    resultSlot_->setObjectName(QStringLiteral("benchmark-result-area"));
    auto* results = new QVBoxLayout(resultSlot_);
    results->setContentsMargins(0, 0, 0, 0);
    results->setSpacing(16);
    cards->addWidget(resultSlot_);

    // 4. The engine comparison.
    comparisonSlot_ = new QWidget;
    comparisonSlot_->setObjectName(QStringLiteral("EngineComparisonCard"));
    auto* comparison = new QVBoxLayout(comparisonSlot_);
    comparison->setContentsMargins(0, 0, 0, 0);
    comparison->setSpacing(10);
    cards->addWidget(card(comparisonSlot_));

    // 5. The history, once loaded.
    historySlot_ = new QWidget;
    historySlot_->setObjectName(QStringLiteral("BenchmarkHistoryCard"));
    auto* history = new QVBoxLayout(historySlot_);
    history->setContentsMargins(0, 0, 0, 0);
    history->setSpacing(8);
    QWidget* historyPanel = card(historySlot_);
    historyPanel->setObjectName(QStringLiteral("benchmark-history-panel"));
    historyPanel->hide();
    cards->addWidget(historyPanel);

    // 6. Auto-tuning.
    autoTune_ = new AutoTuneCard(this);
    cards->addWidget(card(autoTune_));
    cards->addStretch(1);

    // These come last because they reach across cards: refreshReadAloud(), for example, reads the
    // reference field and writes to the recording card.
    refreshReference();
    refreshReadAloud();
    refreshResult();
    refreshComparison();
    refreshHistory();
}

// ---- following the orchestrator and the reference ----

bool AutoTuningScreen::isRecording() const { return services_.orchestrator && services_.orchestrator->isRecording(); }

QString AutoTuningScreen::referenceText() const { return reference_->toPlainText(); }

// setPlainText() raises textChanged, so onReferenceChanged() updates the buttons without the
// caller's help. It also clears the undo history of the field.
void AutoTuningScreen::setReferenceText(const QString& text) { reference_->setPlainText(text); }

// Updates only the cards that depend on recording. The result, comparison and history cards do not
// read that state and are not rebuilt.
void AutoTuningScreen::onOrchestratorChanged() {
    refreshReference();
    refreshReadAloud();
    autoTune_->refreshControls();
    Q_EMIT refreshed();
}

// Runs at each edit, so it updates just the compare button; rebuilding the whole comparison card
// for every keystroke would replace all its chips.
void AutoTuningScreen::onReferenceChanged() {
    refreshReadAloud();
    refreshComparisonButton();
    Q_EMIT refreshed();
}

void AutoTuningScreen::refreshReference() {
    loadAudio_->setEnabled(!transcribingFile_ && !isRecording());
    // The transcript will replace the text, so typing is blocked meanwhile; whatever was entered
    // would be lost.
    reference_->setReadOnly(transcribingFile_);
    fileProgressBox_->setVisible(transcribingFile_);
    if (transcribingFile_) {
        // The bar counts in thousandths and the label in whole percent, both cut off, not rounded:
        // 0.4567 sets the bar to 456 and shows 45%.
        if (fileProgress_) {
            fileBar_->setRange(0, 1000);
            fileBar_->setValue(static_cast<int>(*fileProgress_ * 1000));
            fileLine_->setText(QStringLiteral("Транскрибирование файла... ") +
                               QString::number(static_cast<int>(*fileProgress_ * 100)) + QLatin1Char('%'));
        } else {
            // A range of 0 to 0 makes QProgressBar show a busy animation, which fits the time
            // before the first fraction is reported.
            fileBar_->setRange(0, 0);
            fileLine_->setText(QStringLiteral("Транскрибирование файла..."));
        }
    }
}

void AutoTuningScreen::refreshReadAloud() {
    const bool recording = isRecording();
    const bool empty = referenceText().trimmed().isEmpty();
    int seconds = 0;
    QString live;
    // isRecording() is true only with an orchestrator, so it can be used here without a further
    // check. The stream controller is optional and preferred for the time.
    if (recording) {
        seconds = services_.streamController ? services_.streamController->elapsedSeconds()
                                             : services_.orchestrator->elapsedSeconds();
        live = services_.orchestrator->finalText();
    }
    // Joins everything the card shows; an equal key means there is nothing to redraw. Five seconds
    // into a recording with the text "abc" it is "1|0|0|5|abc". A new input to the card must be
    // added here, or its changes would not appear. The live text is filled in last, so a "%1"
    // spoken or typed into it is not taken for a placeholder.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5").arg(recording).arg(empty).arg(transcribingFile_).arg(seconds).arg(live);
    if (key == readKey_) return;
    readKey_ = key;
    if (recording) {
        readAloud_->setText(QStringLiteral("Стоп (") + QString::number(seconds) + QStringLiteral("с)"));
        readAloud_->setIcon(QIcon(MaterialIcons::pixmap(MaterialIcons::stop, 18, Qt::white, devicePixelRatioF())));
        readAloud_->setStyleSheet(benchmarkButtonStyle(P::red(), true));
        // Stopping stays possible even if the reference has been emptied during the recording.
        readAloud_->setEnabled(true);
        readStatus_->setText(QStringLiteral("Читайте эталонный текст вслух..."));
        readStatus_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(P::css(P::red())));
        liveText_->setVisible(!live.isEmpty());
        const QString shown = QLatin1Char('"') + liveTextShown(live) + QLatin1Char('"');
        // The lower bound of 40 gives the text some room while the label has no useful width yet.
        liveText_->setText(liveText_->fontMetrics().elidedText(shown, Qt::ElideRight, std::max(40, liveText_->width())));
        // Keeps the quoted text as it was before it was fitted to the label width.
        liveText_->setProperty("fullText", shown);
    } else {
        readAloud_->setText(QStringLiteral("Начать запись"));
        readAloud_->setIcon(QIcon(MaterialIcons::pixmap(MaterialIcons::mic, 18, Qt::white, devicePixelRatioF())));
        readAloud_->setStyleSheet(benchmarkButtonStyle(P::blue(), true));
        // Starting needs a reference that is more than white space, and no file transcription
        // under way, since that would replace the reference.
        readAloud_->setEnabled(!empty && !transcribingFile_);
        readStatus_->setText(empty ? QStringLiteral("Введите эталонный текст")
                                   : QStringLiteral("Нажмите \"Начать\" и читайте вслух"));
        readStatus_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(P::css(P::grey())));
        liveText_->hide();
        liveText_->setProperty("fullText", QString());
    }
}

// Shows one of three states: the progress card, the last evaluation, or nothing. evaluating_ is
// tested first, so older figures disappear while new ones are computed.
void AutoTuningScreen::refreshResult() {
    clear(resultSlot_);
    auto* layout = resultSlot_->layout();
    if (evaluating_) {
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("EvaluationProgressCard"));
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new ProgressRing(18, body);
        spinner->setClock(*clock_);
        row->addWidget(spinner);
        row->addWidget(V::text(QStringLiteral("Вычисление WER..."), 13, 400, P::grey(), body));
        row->addStretch(1);
        layout->addWidget(card(body));
    } else if (lastMetrics_ && lastResult_) {
        layout->addWidget(card(V::evaluationMetricsCard(*lastMetrics_, *lastResult_)));
        // The error card is left out when the analysis found no errors, as it would have nothing
        // to list.
        if (lastAnalysis_ && lastAnalysis_->total() > 0) layout->addWidget(card(V::errorAnalysisCard(*lastAnalysis_)));
    }
    // An empty area is hidden, so that the column does not put its spacing around it.
    resultSlot_->setVisible(layout->count() > 0);
}

// ---- load a reference from a file ----

std::optional<QString> AutoTuningScreen::pick() {
    return services_.pickFile ? services_.pickFile(this) : openMediaDialog(this);
}

void AutoTuningScreen::showMessage(const QString& text, qint64 ms) {
    // Without a host above the page the message is dropped.
    if (SnackBarHost* host = SnackBarHost::of(this)) host->showMessage(text, ms);
}

// Picks a file, checks that transcription can run, then puts the transcript into the reference
// field. The checks come before any state changes, so their early returns have nothing to undo.
CoTask AutoTuningScreen::loadReferenceFromFile() {
    QPointer<AutoTuningScreen> self(this);
    const std::optional<QString> chosen = pick();
    // The dialog runs its own event loop, and the page may have been destroyed by the time it
    // returns.
    if (!self) co_return;
    if (!chosen) {
        debug(QStringLiteral("[benchmark] file picker: отменено"));
        co_return;
    }
    if (chosen->isEmpty()) {
        debug(QStringLiteral("[benchmark] file picker: путь к файлу null"));
        co_return;
    }
    const QString path = *chosen;
    const QString name = benchmarkFileName(path);
    debug(QStringLiteral("[benchmark] файл выбран: ") + name);
    // Checked after the dialog rather than before it, as a recording can begin while the dialog is
    // open.
    if (isRecording()) {
        debug(QStringLiteral("[benchmark] загрузка невозможна: идёт запись"));
        showMessage(QStringLiteral("Остановите запись перед загрузкой аудиофайла."));
        co_return;
    }
    std::shared_ptr<SttEngine> engine = services_.streamController ? services_.streamController->primaryEngine() : nullptr;
    // A missing file service is reported with the same message as an engine that is not ready.
    if (!engine || !engine->isReady() || !services_.files) {
        debug(QStringLiteral("[benchmark] STT-движок не готов"));
        showMessage(QStringLiteral("STT-движок не готов. Дождитесь инициализации."));
        co_return;
    }
    transcribingFile_ = true;
    // Dropping the old fraction makes the bar start in its busy form instead of at the last value
    // of an earlier file.
    fileProgress_.reset();
    refreshReference();
    refreshReadAloud();
    debug(QStringLiteral("[benchmark] начинаю транскрипцию: ") + name);
    // A local shared pointer keeps the service alive until the transcription ends, even if the
    // page and its services_ are destroyed first. engine does the same for the speech engine.
    std::shared_ptr<FileTranscriptionService> files = services_.files;
    FileTranscriptionService::Request request;
    request.source = AudioFileSource{path};
    try {
        // Captures the QPointer instead of this, so a report that arrives after the page is gone
        // is ignored.
        FileTranscriptionService::Progress onProgress = [self](FileTranscriptionPhase phase, double fraction) {
            if (!self || !self->isShown()) return;
            self->fileProgress_ = fraction;
            self->refreshReference();
            debug(QStringLiteral("[benchmark] ") + enumName(phase) + QStringLiteral(": ") +
                  QString::number(static_cast<int>(fraction * 100)) + QLatin1Char('%'));
        };
        const FileTranscriptionResult result =
            co_await files->transcribeFile(*engine, std::move(onProgress), std::move(request));
        debug(QStringLiteral("[benchmark] транскрипция завершена: ") + QString::number(result.text.size()) +
              QStringLiteral(" символов, ") + QString::number(result.segments.size()) + QStringLiteral(" сегментов"));
        // An empty transcript leaves the existing reference text as it was.
        if (self && self->isShown() && !result.text.isEmpty()) {
            self->setReferenceText(result.text);
            debug(QStringLiteral("[benchmark] эталонный текст вставлен из файла"));
        }
    } catch (...) {
        // The failure ends here as a log line and a message; it is not passed on, so the state
        // below is reset after an error too.
        const QString error = describeException(std::current_exception());
        debug(QStringLiteral("[benchmark] ошибка транскрипции: ") + error);
        if (self) self->showMessage(QStringLiteral("Ошибка транскрипции: ") + error);
    }
    if (self && self->isShown()) {
        // The flag changes before the refreshes, because both of them read it.
        transcribingFile_ = false;
        fileProgress_.reset();
        refreshReference();
        refreshReadAloud();
        Q_EMIT refreshed();
    }
}

// ---- read aloud and evaluate ----

CoTask AutoTuningScreen::startReadAloud() {
    if (!services_.orchestrator) co_return;
    // The local pointer keeps the orchestrator alive during the wait. Nothing touches the page
    // afterwards, so no QPointer is needed.
    std::shared_ptr<TranscriptionOrchestrator> orchestrator = services_.orchestrator;
    co_await orchestrator->startRecording();
}

// Stops the recording, scores what was heard against the reference, stores the score and reloads
// the history. The progress card covers the time from the end of the recording to the reloaded
// history.
CoTask AutoTuningScreen::stopAndEvaluate() {
    QPointer<AutoTuningScreen> self(this);
    if (!isRecording()) co_return;
    std::shared_ptr<TranscriptionOrchestrator> orchestrator = services_.orchestrator;
    std::shared_ptr<BenchmarkService> benchmark = services_.benchmark;
    // Copied before the first wait, so the later steps use the services without reading them from
    // the page.
    const Services services = services_;
    co_await orchestrator->stopRecording();
    if (!self) co_return;
    // Read only once stopRecording() has finished, because the text can still change until then.
    const QString hypothesis = orchestrator->finalText();
    const QString reference = referenceText().trimmed();
    // With nothing to score, the previous result stays on screen. evaluating_ is not set yet, so
    // leaving here needs no clean-up.
    if (hypothesis.isEmpty() || reference.isEmpty() || !benchmark) co_return;
    evaluating_ = true;
    refreshResult();
    Q_EMIT refreshed();
    // Holds an exception until the progress card has been taken down; it is rethrown as the last
    // step.
    std::exception_ptr failure;
    try {
        const std::shared_ptr<SttEngine> engine =
            services.streamController ? services.streamController->primaryEngine() : nullptr;
        // Without an engine the score is recorded under an empty name.
        const QString engineName = engine ? engine->name() : QString();
        const bool calibrated = services.melCalibrated && services.melCalibrated();
        const std::optional<StreamingQualitySnapshot> snapshot =
            services.lastSnapshot ? services.lastSnapshot() : std::nullopt;
        const int duration = services.streamController ? services.streamController->elapsedSeconds()
                                                       : orchestrator->elapsedSeconds();
        const BenchmarkService::Recorded recorded =
            co_await benchmark->record(hypothesis, reference, engineName, calibrated, duration, snapshot);
        if (self && self->isShown()) {
            // evaluating_ is still true, so this stores the figures while the progress card stays.
            // They become visible when the flag is cleared below.
            self->showEvaluation(recorded.metrics, recorded.result);
            co_await self->loadHistory().future();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->isShown()) {
        self->evaluating_ = false;
        self->refreshResult();
        Q_EMIT self->refreshed();
    }
    if (failure) std::rethrow_exception(failure);
}

// Sets metrics, result and analysis together. refreshResult() needs the first two at once, and an
// analysis kept from an earlier run would list the wrong errors.
void AutoTuningScreen::showEvaluation(const TranscriptMetrics& metrics, const BenchmarkResult& row) {
    lastMetrics_ = metrics;
    lastResult_ = row;
    lastAnalysis_ = ErrorAnalyzer::analyze(metrics);
    refreshResult();
    Q_EMIT refreshed();
}

// ---- engine comparison ----

void AutoTuningScreen::pickComparisonFile() {
    std::optional<QString> chosen;
    try {
        // The picker may throw; the error is then logged and the file chosen earlier stays in
        // place.
        chosen = pick();
    } catch (const std::exception& e) {
        debug(QStringLiteral("[Benchmark] Ошибка выбора файла: ") + errorText(e));
        return;
    }
    if (!chosen || chosen->isEmpty()) return;
    comparisonFilePath_ = *chosen;
    comparisonFileName_ = benchmarkFileName(*chosen);
    // The old result belongs to the previous file and would mislead beside the new name.
    comparisonResult_.reset();
    refreshComparison();
    Q_EMIT refreshed();
}

// Ignored while a comparison runs. The type is removed first, so it cannot occur twice, and a
// selected one goes to the end: selecting A in [A, B] gives [B, A]. runComparison() passes the
// list on in this order.
void AutoTuningScreen::setEngineSelected(SttEngineType type, bool selected) {
    if (comparing_) return;
    selectedEngines_.removeAll(type);
    if (selected) selectedEngines_.append(type);
    refreshComparison();
    Q_EMIT refreshed();
}

void AutoTuningScreen::refreshComparisonButton() {
    // Guards calls that come before refreshComparison() has made the button.
    if (!compare_) return;
    compare_->setEnabled(!referenceText().trimmed().isEmpty() && comparisonFilePath_ && !selectedEngines_.isEmpty() &&
                         !comparing_);
}

// Rebuilds the whole card, so the buttons and chips from before are gone afterwards and pointers
// to them must not be kept. It is also reached from a chip's own click, which works because
// clearLayout() deletes widgets later.
void AutoTuningScreen::refreshComparison() {
    clear(comparisonSlot_);
    auto* layout = static_cast<QVBoxLayout*>(comparisonSlot_->layout());
    layout->addWidget(V::text(QStringLiteral("Сравнение движков"), 15, 600, V::primaryText()));
    layout->addWidget(V::text(QStringLiteral("Загрузите аудиофайл и сравните точность STT-движков"), 12, 400, P::grey()));

    auto* fileRow = new QHBoxLayout;
    comparisonFile_ = benchmarkButton(comparisonFileName_.value_or(QStringLiteral("Загрузить аудио")), MaterialIcons::audioFile,
                             P::blue(), comparisonSlot_);
    comparisonFile_->setObjectName(QStringLiteral("comparison-file-button"));
    comparisonFile_->setEnabled(!comparing_);
    connect(comparisonFile_, &QPushButton::clicked, this, &AutoTuningScreen::pickComparisonFile);
    fileRow->addWidget(comparisonFile_);
    if (comparisonFilePath_) {
        auto* check = new QLabel(comparisonSlot_);
        check->setObjectName(QStringLiteral("comparison-file-check"));
        check->setPixmap(MaterialIcons::pixmap(MaterialIcons::checkCircle, 18, P::green(), devicePixelRatioF()));
        fileRow->addWidget(check);
    }
    fileRow->addStretch(1);
    layout->addLayout(fileRow);

    auto* chips = new QWidget(comparisonSlot_);
    chips->setObjectName(QStringLiteral("comparison-engine-chips"));
    auto* flow = new WrapLayout(chips, 6);
    // Asked for again at each rebuild, so a changed set of engines appears here. Without a source
    // there are no chips.
    const QList<SttEngineType> visible = services_.visibleTypes ? services_.visibleTypes() : QList<SttEngineType>();
    for (SttEngineType type : visible) {
        auto* chip = new QPushButton(SttEngineRegistry::displayName(type), chips);
        chip->setObjectName(QStringLiteral("engine-chip-") + enumName(type));
        chip->setCheckable(true);
        chip->setChecked(selectedEngines_.contains(type));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(TextStyle::of(12, 500, V::primaryText()).font());
        chip->setStyleSheet(QStringLiteral(
            "QPushButton { color: #C7C7CC; background: rgba(255,255,255,0.05); border: 1px solid rgba(255,255,255,0.12);"
            " border-radius: 12px; padding: 4px 10px; }"
            "QPushButton:checked { color: #FFFFFF; background: rgba(138,180,248,0.22); border-color: rgba(138,180,248,0.6); }"));
        connect(chip, &QPushButton::clicked, this, [this, type, chip](bool on) {
            if (comparing_) {
                // The click has already flipped the chip, so it is flipped back to match the
                // selection that stays unchanged.
                chip->setChecked(!on);
                return;
            }
            // This rebuilds the card and takes the chip out of it, so nothing may use the chip
            // after the call.
            setEngineSelected(type, on);
        });
        flow->addWidget(chip);
    }
    layout->addWidget(chips);

    auto* compareRow = new QHBoxLayout;
    compare_ = benchmarkButton(comparing_ ? QStringLiteral("Сравнение...") : QStringLiteral("Сравнить движки"),
                      comparing_ ? 0 : 0xE915, P::blue(), comparisonSlot_, true);  // compare arrows
    compare_->setObjectName(QStringLiteral("compare-button"));
    connect(compare_, &QPushButton::clicked, this, [this] { UncaughtErrors::detach(runComparison().future()); });
    if (comparing_) {
        auto* spinner = new ProgressRing(14, comparisonSlot_);
        spinner->setClock(*clock_);
        compareRow->addWidget(spinner);
    }
    compareRow->addWidget(compare_);
    if (!comparisonStatus_.isEmpty()) {
        auto* status = V::text(comparisonStatus_, 11, 400, P::grey(), comparisonSlot_);
        status->setObjectName(QStringLiteral("comparison-status"));
        compareRow->addWidget(status);
    }
    compareRow->addStretch(1);
    layout->addLayout(compareRow);
    // Comes after the button has been made; the rule for enabling it lives in one place because
    // edits to the reference apply it too.
    refreshComparisonButton();

    if (comparisonResult_ && !comparisonResult_->entries.isEmpty()) {
        layout->addWidget(V::divider(comparisonSlot_));
        const auto best = comparisonResult_->best();
        for (qsizetype i = 0; i < comparisonResult_->entries.size(); ++i) {
            const EngineComparisonEntry& entry = comparisonResult_->entries[i];
            if (i > 0) layout->addWidget(V::divider(comparisonSlot_));
            // The best entry is recognised by its engine type. The divider above the loop parts
            // the list from the controls, those inside it part the entries.
            layout->addWidget(V::engineComparisonRow(entry, best && best->engineType == entry.engineType, comparisonSlot_));
        }
    }
}

// Compares the selected engines on one file, shows the entries, then stores each of them as a
// history row.
CoTask AutoTuningScreen::runComparison() {
    QPointer<AutoTuningScreen> self(this);
    const QString reference = referenceText().trimmed();
    // Repeats the button's conditions and adds the service. There is no wait between this test and
    // setting comparing_, so a second click cannot start another run in between.
    if (reference.isEmpty() || !comparisonFilePath_ || selectedEngines_.isEmpty() || comparing_ || !services_.comparison)
        co_return;
    comparing_ = true;
    comparisonResult_.reset();
    comparisonStatus_ = QStringLiteral("Подготовка...");
    refreshComparison();
    Q_EMIT refreshed();
    std::shared_ptr<EngineComparisonService> comparison = services_.comparison;
    std::shared_ptr<BenchmarkService> benchmark = services_.benchmark;
    std::exception_ptr failure;
    try {
        // Each report rebuilds the card with a new status, the engine's name and a percentage cut
        // to a whole number: 0.456 reads "45%".
        EngineComparisonService::Progress onProgress = [self](SttEngineType type, double fraction) {
            if (!self || !self->isShown()) return;
            self->comparisonStatus_ = SttEngineRegistry::displayName(type) + QStringLiteral(": ") +
                                      QString::number(static_cast<int>(fraction * 100)) + QLatin1Char('%');
            self->refreshComparison();
            Q_EMIT self->refreshed();
        };
        const QString path = *comparisonFilePath_;
        // File, engines and reference are fixed as local copies before the wait, so later edits on
        // the page do not affect this run.
        const QList<SttEngineType> types = selectedEngines_;
        const EngineComparisonResult result = co_await comparison->compare(path, types, std::move(onProgress), reference);
        if (self && self->isShown()) {
            self->comparisonResult_ = result;
            // The entries appear before they are stored. comparing_ is still true, so the spinner
            // stays until the writing is done.
            self->refreshComparison();
            // Stored one after another in the order of the result. An exception leaves the loop,
            // so the earlier rows stay recorded and the later ones are not. The loop uses only
            // local copies and goes on even if the page closes.
            for (const EngineComparisonEntry& entry : result.entries)
                if (benchmark) co_await benchmark->record(entry.hypothesis, reference, entry.engineName);
            // The history is read once after the last row, not after each one. The page is checked
            // again because every record() was a wait.
            if (self) co_await self->loadHistory().future();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->isShown()) {
        self->comparing_ = false;
        self->comparisonStatus_.clear();
        self->refreshComparison();
        Q_EMIT self->refreshed();
    }
    if (failure) std::rethrow_exception(failure);
}

// ---- history ----

CoTask AutoTuningScreen::loadHistory() {
    QPointer<AutoTuningScreen> self(this);
    // Without the service historyLoaded_ is never set here, so the history panel stays hidden.
    if (!services_.benchmark) co_return;
    std::shared_ptr<BenchmarkService> benchmark = services_.benchmark;
    const QList<BenchmarkResult> rows = co_await benchmark->history();
    if (!self || !self->isShown()) co_return;
    historyRows_ = rows;
    // Set for an empty list as well. That separates "loaded, no runs", which shows a note, from
    // "not loaded", which shows nothing.
    historyLoaded_ = true;
    refreshHistory();
    Q_EMIT refreshed();
}

// Takes the row by value, since the coroutine outlives the call and needs its own copy after the
// widgets of the row are replaced.
CoTask AutoTuningScreen::deleteHistoryRow(BenchmarkResult row) {
    QPointer<AutoTuningScreen> self(this);
    // A row without an id cannot be named to the service, so there is nothing to delete.
    if (!row.id || !services_.benchmark) co_return;
    std::shared_ptr<BenchmarkService> benchmark = services_.benchmark;
    co_await benchmark->deleteResult(*row.id);
    if (!self) co_return;
    // Forgets the expanded state along with the row, then reads the list from the service again
    // instead of editing the local copy.
    expandedRowIds_.remove(*row.id);
    co_await loadHistory().future();
}

CoTask AutoTuningScreen::clearHistory() {
    QPointer<AutoTuningScreen> self(this);
    if (!services_.benchmark) co_return;
    std::shared_ptr<BenchmarkService> benchmark = services_.benchmark;
    co_await benchmark->clearAll();
    if (!self || !self->isShown()) co_return;
    // Emptied locally once clearAll() has succeeded, without another read. If it throws, the rows
    // stay on screen.
    historyRows_.clear();
    expandedRowIds_.clear();
    refreshHistory();
    Q_EMIT refreshed();
}

void AutoTuningScreen::toggleExpanded(const BenchmarkResult& row) {
    if (!row.id) return;
    // remove() returns false when the id was not in the set, and only then is it inserted, so one
    // line switches both ways.
    if (!expandedRowIds_.remove(*row.id)) expandedRowIds_.insert(*row.id);
    refreshHistory();
    Q_EMIT refreshed();
}

// The name "Все" stands for no filter; any other value must equal a row's engine name exactly.
void AutoTuningScreen::setEngineFilter(const QString& engine) {
    engineFilter_ = engine;
    refreshHistory();
    Q_EMIT refreshed();
}

void AutoTuningScreen::toggleSort() {
    sortByWer_ = !sortByWer_;
    refreshHistory();
    Q_EMIT refreshed();
}

QList<BenchmarkResult> AutoTuningScreen::shownHistoryRows() const {
    QList<BenchmarkResult> shown;
    for (const BenchmarkResult& row : historyRows_)
        if (engineFilter_ == QStringLiteral("Все") || row.sttEngine == engineFilter_) shown.append(row);
    if (sortByWer_)
        std::stable_sort(shown.begin(), shown.end(),
                         [](const BenchmarkResult& a, const BenchmarkResult& b) { return a.wer < b.wer; });
    return shown;
}

// A plain average over the rows that pass the filter, each counting the same whatever its length:
// 0.10 and 0.30 give 0.20. With no rows it returns 0 and avoids dividing by zero.
double AutoTuningScreen::shownMeanWer() const {
    const QList<BenchmarkResult> shown = shownHistoryRows();
    if (shown.isEmpty()) return 0;
    double sum = 0;
    for (const BenchmarkResult& row : shown) sum += row.wer;
    return sum / shown.size();
}

// Rebuilds the card from the loaded rows, the filter, the sort order and the expanded ids. Before
// the first load it only hides the panel.
void AutoTuningScreen::refreshHistory() {
    if (QWidget* panel = historySlot_->parentWidget()) panel->setVisible(historyLoaded_);
    if (!historyLoaded_) return;
    clear(historySlot_);
    auto* layout = static_cast<QVBoxLayout*>(historySlot_->layout());
    // With no rows at all there is nothing to average, filter or clear, so only the heading and a
    // note are shown.
    if (historyRows_.isEmpty()) {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(historySlot_);
        icon->setPixmap(MaterialIcons::pixmap(0xE889, 16, P::grey(), devicePixelRatioF()));  // history
        row->addWidget(icon);
        row->addWidget(V::text(QStringLiteral("ИСТОРИЯ БЕНЧМАРКОВ"), 11, 700, P::grey(), historySlot_));
        auto* none = V::text(QStringLiteral("— пока нет прогонов"), 12, 400, P::grey(), historySlot_);
        none->setObjectName(QStringLiteral("history-empty"));
        row->addWidget(none);
        row->addStretch(1);
        layout->addLayout(row);
        return;
    }
    const QList<BenchmarkResult> shown = shownHistoryRows();
    auto* header = new QHBoxLayout;
    header->addWidget(V::text(QStringLiteral("ИСТОРИЯ БЕНЧМАРКОВ"), 11, 700, P::grey(), historySlot_), 0, Qt::AlignVCenter);
    header->addSpacing(12);
    QWidget* mean = V::metricTile(shownMeanWer(), QStringLiteral("Среднее"), historySlot_);
    mean->setObjectName(QStringLiteral("history-mean"));
    header->addWidget(mean);
    header->addStretch(1);
    auto* clearButton = benchmarkButton(QStringLiteral("Очистить"), 0, P::red(), historySlot_);
    clearButton->setObjectName(QStringLiteral("history-clear"));
    connect(clearButton, &QPushButton::clicked, this, [this] { UncaughtErrors::detach(clearHistory().future()); });
    header->addWidget(clearButton, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto* filterScroll = new QScrollArea(historySlot_);
    filterScroll->setObjectName(QStringLiteral("history-filter-scroll"));
    filterScroll->setFrameShape(QFrame::NoFrame);
    filterScroll->setWidgetResizable(true);
    filterScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterScroll->setFixedHeight(40);
    filterScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* filters = new QWidget;
    filters->setObjectName(QStringLiteral("history-filters"));
    auto* chips = new QHBoxLayout(filters);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    QStringList names{QStringLiteral("Все")};
    // Collects names from all loaded rows, not the shown ones; otherwise choosing one engine would
    // remove the chips of the others. Rows without a name get no chip and appear only under "Все".
    for (const BenchmarkResult& row : historyRows_)
        if (!row.sttEngine.isEmpty() && !names.contains(row.sttEngine)) names << row.sttEngine;
    for (const QString& name : names) {
        auto* chip = new QPushButton(name, filters);
        chip->setObjectName(QStringLiteral("history-filter-chip"));
        chip->setCheckable(true);
        chip->setChecked(name == engineFilter_);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(TextStyle::of(12, 500, V::primaryText()).font());
        chip->setStyleSheet(QStringLiteral(
            "QPushButton { color: #C7C7CC; background: rgba(255,255,255,0.05); border: 1px solid rgba(255,255,255,0.12);"
            " border-radius: 12px; padding: 4px 10px; }"
            "QPushButton:checked { color: #FFFFFF; background: rgba(48,209,88,0.20); border-color: rgba(48,209,88,0.6); }"));
        connect(chip, &QPushButton::clicked, this, [this, name](bool on) {
            // Clicking the active chip unchecks it and returns to all rows. Clicking an active
            // "Все" selects it again, and the rebuild restores its mark.
            setEngineFilter(on ? name : QStringLiteral("Все"));
        });
        chips->addWidget(chip);
    }
    // Label and icon name the order now in use, not the one a click would bring.
    auto* sort = benchmarkButton(sortByWer_ ? QStringLiteral("По WER") : QStringLiteral("По дате"),
                        sortByWer_ ? 0xE164 : 0xE8B5, P::grey(), filters);  // sort, schedule
    sort->setObjectName(QStringLiteral("history-sort"));
    connect(sort, &QPushButton::clicked, this, &AutoTuningScreen::toggleSort);
    chips->addWidget(sort);
    chips->addStretch(1);
    filterScroll->setWidget(filters);
    // As in build(), this must follow setWidget() to have an effect.
    filters->setAutoFillBackground(false);
    filterScroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(filterScroll);

    for (qsizetype i = 0; i < shown.size(); ++i) {
        const BenchmarkResult& row = shown[i];
        if (i > 0) {
            QWidget* rule = V::divider(historySlot_);
            rule->setContentsMargins(64, 0, 0, 0);
            layout->addWidget(rule);
        }
        // Both callbacks hold a copy of the row, because shown ends with this method while they
        // run at a later click. A row without an id is drawn collapsed.
        layout->addWidget(V::benchmarkHistoryRow(
            row, row.id && expandedRowIds_.contains(*row.id), [this, row] { toggleExpanded(row); },
            [this, row] { UncaughtErrors::detach(deleteHistoryRow(row).future()); }, historySlot_));
    }
}

}  // namespace varnel
