/*
 * Shows one record on its own page, where its text can be edited, formatted, copied, exported or
 * deleted. The constructor builds the widgets once; retranslate() then fills in the texts and
 * rebuilds the header buttons, and refresh() derives what is visible from record_, the editor and
 * isFormatting_. Work that takes time runs through historyAwait, whose callbacks update record_
 * after the store has answered and then refresh the page. changed_ collects whether anything was
 * altered and is handed over when the page closes.
 */
#include "screens/history/RecordDetailScreen.h"

#include "core/AppLog.h"
#include "core/l10n/AppLocalizations.h"
#include "llm/LlmCoordinator.h"
#include "screens/UiClock.h"
#include "screens/history/ConfirmDialog.h"
#include "screens/history/ExportFormatDialog.h"
#include "screens/history/HistoryAwait.h"
#include "screens/history/HistoryEntryCard.h"
#include "screens/history/RecordPlayerBar.h"
#include "screens/history/SaveFileDialog.h"
#include "screens/kit/AmbientGlowBackground.h"
#include "screens/kit/HoverIconButton.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/PageHeader.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SaveEditsButton.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/theme/TextStyle.h"
#include "storage/ExportService.h"
#include "storage/HistoryService.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr char32_t kDetailDownload = 0xE2C4;
constexpr char32_t kDetailSparkle = 0xE65F;
constexpr char32_t kDetailEditNote = 0xE745;

// The label is 2 px larger than its icon each way, so a 14 px icon takes 16 px. The pixmap is made
// for the parent's pixel ratio, or for 1.0 without a parent.
QLabel* detailIconLabel(char32_t icon, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(MaterialIcons::pixmap(icon, size, color, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size + 2, size + 2);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Dictation and unknown modes share the last colour.
QColor detailModeColor(const QString& mode) {
    if (mode == QLatin1String("note")) return kit::rgb(0xD49EFF);
    if (mode == QLatin1String("message")) return kit::rgb(0xFFB340);
    if (mode == QLatin1String("planning")) return kit::rgb(0x30D158);
    return kit::rgb(0x8AB4F8);
}

// An unknown mode gives an empty string, on which retranslate() hides the tag.
QString detailModeLabel(const QString& mode, bool russian) {
    if (mode == QLatin1String("dictation")) return russian ? QStringLiteral("Диктовка") : QStringLiteral("Dictation");
    if (mode == QLatin1String("note")) return russian ? QStringLiteral("Заметка") : QStringLiteral("Note");
    if (mode == QLatin1String("message")) return russian ? QStringLiteral("Сообщение") : QStringLiteral("Message");
    if (mode == QLatin1String("planning")) return russian ? QStringLiteral("Планирование") : QStringLiteral("Planning");
    return QString();
}

// The raw section's 2 px rule at its left.
class DetailRawSection : public QWidget {
public:
    explicit DetailRawSection(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, 2, height()), kit::white(0.08));
    }
};
}  // namespace

// A note created on 5 March 2024 at 14:07 and exported with ".txt" is offered as
// 2024-03-05_1407_note.txt. The time stops at minutes, so two records of one mode from the same
// minute get the same name.
QString RecordDetailScreen::exportFileName(const TranscriptionRecord& record, const QString& extension) {
    return record.createdAt.toDateTime().toString(QStringLiteral("yyyy-MM-dd_HHmm")) + QLatin1Char('_') + record.mode + extension;
}

RecordDetailScreen::RecordDetailScreen(TranscriptionRecord record, Services services, QWidget* parent)
    : NavigationPage(parent), record_(std::move(record)), services_(std::move(services)),
      clock_(services_.clock ? services_.clock : &UiClock::system()) {
    setObjectName(QStringLiteral("record-detail-screen"));
    glow_ = new AmbientGlowBackground({AmbientGlow{QPointF(0.7, -0.7), kit::rgb(0x0A84FF, 0.10), 0.7},
                                       AmbientGlow{QPointF(-0.7, 0.8), kit::rgb(0xBF5AF2, 0.07), 0.8}},
                                      false, this);
    glow_->setClock(*clock_);
    glow_->lower();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* actions = new QWidget;
    actionsRow_ = new QHBoxLayout(actions);
    actionsRow_->setContentsMargins(0, 0, 0, 0);
    actionsRow_->setSpacing(4);
    auto* header = new PageHeader(QString(), actions, this);
    title_ = header->titleLabel();
    column->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("record-detail-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area, its viewport and the widget inside stay unpainted, so the glow behind them
    // shows through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QWidget;
    outer->setAutoFillBackground(false);
    auto* outerRow = new QHBoxLayout(outer);
    outerRow->setContentsMargins(24, 8, 42, 32);
    auto* body = new QWidget(outer);
    body->setMaximumWidth(680);
    outerRow->addWidget(body, 1);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(16);
    scroll->setWidget(outer);
    outer->setAutoFillBackground(false);  // setWidget turns it on
    column->addWidget(scroll, 1);

    // Metadata row.
    auto* meta = new QHBoxLayout;
    meta->setSpacing(12);
    modeTag_ = new QLabel(body);
    modeTag_->setObjectName(QStringLiteral("record-mode-tag"));
    time_ = new QLabel(body);
    time_->setObjectName(QStringLiteral("record-time"));
    time_->setFont(TextStyle::of(13, 400, kit::secondaryText()).font());
    time_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    duration_ = new QLabel(HistoryEntryCard::formatRecordDuration(record_.durationSeconds), body);
    duration_->setObjectName(QStringLiteral("record-duration"));
    {
        QFont mono(TextStyle::monospaceFamily());
        mono.setPixelSize(13);
        duration_->setFont(mono);
        duration_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    }
    meta->addWidget(modeTag_);
    meta->addWidget(time_);
    meta->addWidget(duration_);
    // A live dictation has no source file to show, so source_ and sourceName_ stay null for it.
    if (record_.sourceKind != TranscriptionSourceKind::live) {
        source_ = new QWidget(body);
        source_->setObjectName(QStringLiteral("record-source"));
        auto* sourceRow = new QHBoxLayout(source_);
        sourceRow->setContentsMargins(0, 0, 0, 0);
        sourceRow->setSpacing(4);
        sourceRow->addWidget(detailIconLabel(record_.sourceKind == TranscriptionSourceKind::videoFile ? MaterialIcons::movie
                                                                                                       : MaterialIcons::audioFile,
                                             14, kit::secondaryText(), source_));
        if (record_.sourceFileName) {
            sourceName_ = new QLabel(source_);
            sourceName_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
            sourceName_->setFont(TextStyle::of(13, 400, kit::secondaryText()).font());
            // Cutting in the middle keeps both the start of the name and its extension within 220
            // px; the tooltip has the full name.
            sourceName_->setText(sourceName_->fontMetrics().elidedText(*record_.sourceFileName, Qt::ElideMiddle, 220));
            sourceName_->setToolTip(*record_.sourceFileName);
            sourceRow->addWidget(sourceName_);
        }
        meta->addWidget(source_);
    }
    // Its visibility is left to refresh(), because formatting or saving on this page can give the
    // record a processed text later. The self-correction mark beside it depends on the record as
    // it was opened and is set once.
    aiMark_ = detailIconLabel(kDetailSparkle, 16, kit::lightAccent(), body);
    aiMark_->setObjectName(QStringLiteral("record-ai-mark"));
    meta->addWidget(aiMark_);
    selfCorrection_ = detailIconLabel(kDetailEditNote, 16, kit::lightAccent(), body);
    selfCorrection_->setObjectName(QStringLiteral("record-self-correction"));
    selfCorrection_->setVisible(record_.hadSelfCorrection);
    meta->addWidget(selfCorrection_);
    meta->addStretch(1);
    bodyColumn->addLayout(meta);
    // outcome_ exists only for these two kinds of record; retranslate() tests it for null before
    // setting its text.
    if (record_.guardRefusal() || record_.isUnrecognised()) {
        outcome_ = new QLabel(body);
        outcome_->setObjectName(QStringLiteral("record-outcome"));
        outcome_->setWordWrap(true);
        outcome_->setFont(TextStyle::of(13, 400, kit::secondaryText()).font());
        outcome_->setStyleSheet(QStringLiteral("color: #F59E0B; background: transparent;"));
        bodyColumn->addWidget(outcome_);
    }

    // The recording.
    const std::optional<QString> playable = record_.audioPath ? record_.audioPath : record_.sourceFilePath;
    // The record's own audio goes before the source file, and the own-recording flag passed on is
    // true only when audioPath is set. Without a usable path there is no player bar.
    if (playable && !playable->isEmpty()) {
        player_ = new RecordPlayerBar(*playable, false, record_.audioPath.has_value(), services_.playback, body);
        // The record counts whole seconds and the bar takes milliseconds: 75 becomes 75000.
        player_->setRecordedDuration(record_.durationSeconds * 1000);
        bodyColumn->addWidget(player_);
    }

    // The text: read-only until it has focus.
    editor_ = new QTextEdit(body);
    editor_->setObjectName(QStringLiteral("record-text"));
    editor_->setAcceptRichText(false);
    editor_->setReadOnly(true);
    editor_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor_->setFrameShape(QFrame::NoFrame);
    // The editor never scrolls by itself: fitEditor() makes it as tall as its text and the page
    // scrolls instead.
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setLineWrapMode(QTextEdit::WidgetWidth);
    editor_->setFocusPolicy(Qt::StrongFocus);
    {
        QFont f(TextStyle::interfaceFamily());
        f.setPixelSize(16);
        editor_->setFont(f);
    }
    editor_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: rgba(255,255,255,235); border: none; }"));
    editor_->viewport()->setAutoFillBackground(false);
    editor_->installEventFilter(this);
    editor_->viewport()->installEventFilter(this);
    // Must come before the connection below. The signal runs refresh(), which uses labels and the
    // save button that are only created further down.
    setEditorText(record_.processedText.value_or(record_.text));
    // Runs at each edit, so the height, the word count and the save button follow the typing.
    connect(editor_->document(), &QTextDocument::contentsChanged, this, [this] {
        fitEditor();
        refresh();
    });
    bodyColumn->addWidget(editor_);

    // Status row.
    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    words_ = new QLabel(body);
    words_->setObjectName(QStringLiteral("record-words"));
    words_->setFont(TextStyle::of(12, 400, kit::white(0.40)).font());
    words_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,102); background: transparent;"));
    status->addWidget(words_);
    spinner_ = new ProgressRing(14, body);
    spinner_->setClock(*clock_);
    spinner_->setColor(kit::lightAccent());
    status->addWidget(spinner_);
    formatting_ = new QLabel(body);
    formatting_->setObjectName(QStringLiteral("record-formatting"));
    formatting_->setStyleSheet(QStringLiteral("color: #8AB4F8; background: transparent;"));
    formatting_->setFont(TextStyle::of(12, 400, kit::lightAccent()).font());
    status->addWidget(formatting_);
    status->addStretch(1);
    saveButton_ = new SaveEditsButton([this] { save(); }, body);
    saveButton_->setObjectName(QStringLiteral("record-save"));
    status->addWidget(saveButton_);
    bodyColumn->addLayout(status);

    // The raw text beside a processed one.
    raw_ = new DetailRawSection(body);
    raw_->setObjectName(QStringLiteral("record-raw"));
    auto* rawColumn = new QVBoxLayout(raw_);
    rawColumn->setContentsMargins(16, 0, 0, 0);
    rawColumn->setSpacing(8);
    auto* caption = new QLabel(QStringLiteral("RAW TRANSCRIPTION"), raw_);
    caption->setObjectName(QStringLiteral("record-raw-caption"));
    caption->setFont(TextStyle::of(10, 600, kit::white(0.40)).withSpacing(1.2).font());
    caption->setStyleSheet(QStringLiteral("color: rgba(255,255,255,102); background: transparent;"));
    rawColumn->addWidget(caption);
    rawText_ = new QLabel(raw_);
    rawText_->setObjectName(QStringLiteral("record-raw-text"));
    rawText_->setWordWrap(true);
    rawText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rawText_->setFont(TextStyle::of(13, 400, kit::secondaryText()).font());
    rawText_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    rawColumn->addWidget(rawText_);
    bodyColumn->addSpacing(16);  // 48 px below the status row with the column's spacing
    bodyColumn->addWidget(raw_);
    bodyColumn->addStretch(1);

    // The context includes child widgets, so the keys also work while the editor has focus. save()
    // itself returns when there is nothing to store.
    auto* saveKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    saveKeys->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKeys, &QShortcut::activated, this, [this] { save(); });

    // Comes last, because it touches nearly all the widgets made above and ends in refresh(),
    // which settles their first visibility.
    retranslate();
}

RecordDetailScreen::~RecordDetailScreen() {
    *alive_ = false;
    // The editor is a child and is destroyed only later, in the base class destructor. Without
    // this its last events would still be routed through a page that is already partly gone.
    editor_->removeEventFilter(this);
    editor_->viewport()->removeEventFilter(this);
}

bool RecordDetailScreen::russian() const { return KitPainter::isRussian(this); }

QString RecordDetailScreen::tr2(const char* english, const char* russianText) const {
    return russian() ? QString::fromUtf8(russianText) : QString::fromUtf8(english);
}

// setPlainText() discards the block formats, so the line height of 160 % is merged into the whole
// document again each time. It also clears the undo history: Ctrl+Z in the editor does not bring
// back a text that was replaced here.
void RecordDetailScreen::setEditorText(const QString& text) {
    editor_->setPlainText(text);
    QTextCursor cursor(editor_->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(block);
    fitEditor();
}

// Sets the editor's height from its laid-out text: rounded up, plus 8 px, and at least 60. A
// document 100.2 px high gives 101 + 8 = 109; one of 40.3 px gives 49 and so gets 60.
void RecordDetailScreen::fitEditor() {
    // The width has to be set first, since the wrapping and with it the height depend on it.
    editor_->document()->setTextWidth(editor_->viewport()->width());
    const int height = static_cast<int>(std::ceil(editor_->document()->size().height())) + 8;
    editor_->setFixedHeight(std::max(60, height));
}

// Replaces all four header buttons, because their tooltips and callbacks are given at
// construction. It therefore runs on a language change and whenever formatting starts or stops.
// Pointers to the old buttons must not be kept across a call.
void RecordDetailScreen::buildActions() {
    while (QLayoutItem* item = actionsRow_->takeAt(0)) {
        // A click on the format button leads here through format(), so the button may still be
        // handling that click. deleteLater() lets it return first; deleting it directly would
        // destroy it under its own handler.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const bool ru = russian();
    auto* parent = actionsRow_->parentWidget();
    exportButton_ = new HoverIconButton(kDetailDownload, ru ? QStringLiteral("Экспорт") : QStringLiteral("Export"),
                                        [this] { exportRecord(); }, std::nullopt, parent);
    exportButton_->setObjectName(QStringLiteral("record-export"));
    copyButton_ = new HoverIconButton(MaterialIcons::contentCopy, ru ? QStringLiteral("Копировать") : QStringLiteral("Copy"),
                                      [this] { copy(); }, std::nullopt, parent);
    copyButton_->setObjectName(QStringLiteral("record-copy"));
    // Readiness is read at this moment only, and format() tests it again at the click. An empty
    // function instead of a callback leaves the button without an action.
    const bool canFormat = services_.llm && services_.llm->isReady() && !isFormatting_;
    formatButton_ = new HoverIconButton(MaterialIcons::autoFixHigh, ru ? QStringLiteral("Форматировать (ИИ)") : QStringLiteral("Format"),
                                        canFormat ? std::function<void()>([this] { format(); }) : std::function<void()>(),
                                        std::nullopt, parent);
    formatButton_->setObjectName(QStringLiteral("record-format"));
    deleteButton_ = new HoverIconButton(MaterialIcons::deleteIcon, ru ? QStringLiteral("Удалить") : QStringLiteral("Delete"),
                                        [this] { deleteRecord(); }, kit::danger(), parent);
    deleteButton_->setObjectName(QStringLiteral("record-delete"));
    for (QWidget* w : {exportButton_, copyButton_, formatButton_, deleteButton_}) {
        actionsRow_->addWidget(w);
        w->show();
    }
}

// Sets the texts that depend on the language; called once by the constructor and again on each
// language or locale change. The record's own text in the editor is not touched, so unsaved typing
// survives a change of language.
void RecordDetailScreen::retranslate() {
    const bool ru = russian();
    title_->setText(ru ? QStringLiteral("Запись") : QStringLiteral("Recording"));
    const QString mode = detailModeLabel(record_.mode, ru);
    const QColor color = detailModeColor(record_.mode);
    modeTag_->setText(mode);
    modeTag_->setVisible(!mode.isEmpty());
    modeTag_->setFont(TextStyle::of(11, 500, color).font());
    // The numbered places are reused: %1 is the colour's name and %2 to %4 are its red, green and
    // blue, once for the fill and once for the border. For 0xD49EFF these are 212, 158 and 255.
    // The alphas 26 and 51 of 255 are about 10 % and 20 %.
    modeTag_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,26); border: 1px solid rgba(%2,%3,%4,51);"
                                           " border-radius: 6px; padding: 2px 8px; }")
                                .arg(color.name())
                                .arg(color.red())
                                .arg(color.green())
                                .arg(color.blue()));
    const QLocale locale(ru ? QLocale::Russian : QLocale::English, ru ? QLocale::Russia : QLocale::UnitedStates);
    time_->setText(locale.toString(record_.createdAt.toDateTime(), QStringLiteral("d MMM yyyy, HH:mm")));
    aiMark_->setToolTip(ru ? QStringLiteral("Обработано ИИ") : QStringLiteral("AI-processed"));
    selfCorrection_->setToolTip(ru ? QStringLiteral("Модель поправила самокоррекцию во время диктовки")
                                   : QStringLiteral("The model fixed a self-correction during dictation"));
    editor_->setPlaceholderText(ru ? QStringLiteral("Текст пуст...") : QStringLiteral("No text"));
    if (outcome_) {
        // outcome_ is only made for a refused or an unrecognised record, so without a reason the
        // second case is left. If both hold, the refusal is the one shown.
        if (const std::optional<QString> reason = record_.guardRefusal()) {
            outcome_->setText(ru ? QStringLiteral("Не вставлено: фильтр распознавания принял этот текст за галлюцинацию (") + *reason +
                                       QStringLiteral("). Если это ваши слова, скопируйте их.")
                                 : QStringLiteral("Not pasted: the recognition filter took this text for a hallucination (") +
                                       *reason + QStringLiteral("). If these are your words, copy them."));
        } else {
            outcome_->setText(ru ? QStringLiteral("Эту диктовку не удалось распознать. Её запись сохранена.")
                                 : QStringLiteral("This dictation could not be recognised. Its recording is kept."));
        }
    }
    formatting_->setText(ru ? QStringLiteral("Форматирование...") : QStringLiteral("Formatting..."));
    buildActions();
    refresh();
}

void RecordDetailScreen::changeEvent(QEvent* event) {
    NavigationPage::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retranslate();
}

// The text the record currently stands for: the processed one if there is one, else the raw one.
// hasUnsavedChanges() and save() both measure the editor against it.
QString RecordDetailScreen::storedText() const { return record_.processedText.value_or(record_.text); }

// Trims the typed text the same way save() does before storing it, so both judge the same string.
bool RecordDetailScreen::hasUnsavedChanges() const { return editor_->toPlainText().trimmed() != storedText(); }

int RecordDetailScreen::wordCount() const { return HistoryEntryCard::wordCount(editor_->toPlainText()); }

// Works everything out afresh from the record, the editor and isFormatting_, so it can be called
// after any change to them without regard to what was shown before.
void RecordDetailScreen::refresh() {
    const bool ru = russian();
    words_->setText(AppLocalizations::forLocale(ru ? QStringLiteral("ru") : QStringLiteral("en")).wordCount(wordCount()));
    spinner_->setVisible(isFormatting_);
    formatting_->setVisible(isFormatting_);
    saveButton_->setVisible(hasUnsavedChanges() && !isFormatting_);
    aiMark_->setVisible(record_.processedText.has_value());
    // The raw text is shown only when it adds something: raw "hello" beside processed "Hello." is
    // shown, while a processed text equal to the raw one keeps the section hidden.
    const bool showRaw = record_.processedText.has_value() && *record_.processedText != record_.text;
    raw_->setVisible(showRaw);
    rawText_->setText(record_.text);
}

// Without a snack bar host around the page the message is dropped.
void RecordDetailScreen::showSnack(const QString& text, qint64 ms) {
    if (SnackBarHost* host = SnackBarHost::of(this)) host->showMessage(text, ms);
}

// Stores the trimmed editor text as the processed text; the raw text is not part of the update. It
// returns without a message when the record has no id, there is no history service, the text is
// empty or nothing differs. An emptied editor therefore never overwrites the stored text.
void RecordDetailScreen::save() {
    if (!record_.id || !services_.history) return;
    const QString trimmed = editor_->toPlainText().trimmed();
    if (trimmed.isEmpty() || trimmed == storedText()) return;
    historyAwait(
        services_.history->updateProcessedText(*record_.id, trimmed), this,
        [this, trimmed] {
            // Takes the text that was sent, not what the editor holds by now. Anything typed while
            // the store was busy still differs from the record, so refresh() keeps the save button
            // visible.
            record_ = record_.copyWith(std::nullopt, trimmed);
            changed_ = true;
            refresh();
            showSnack(tr2("Saved", "Сохранено"), SnackBarHost::kConfirmationMs);
        },
        [this](const QString& error) {
            // Nothing was stored: the typed text stays in the field.
            showSnack(tr2("Couldn't save: ", "Не удалось сохранить: ") + error, SnackBarHost::kErrorMs);
        });
}

// Sends the editor's text, unsaved edits included, to the model and puts the answer in its place,
// then stores it. Once isFormatting_ is set, each callback path has to end in stop(), or the
// spinner stays and the format button keeps no action.
void RecordDetailScreen::format() {
    if (!services_.llm || !services_.llm->isReady()) {
        showSnack(tr2("LLM model isn't ready", "LLM не готов"), SnackBarHost::kNoticeMs);
        return;
    }
    // Must be set before buildActions(), which then makes the format button without a callback, so
    // a second click cannot start another run.
    isFormatting_ = true;
    buildActions();
    refresh();
    // A mode name the enum does not know is formatted as dictation.
    const ProcessingMode mode = enumFromName<ProcessingMode>(record_.mode).value_or(ProcessingMode::dictation);
    auto stop = [this] {
        isFormatting_ = false;
        buildActions();
        refresh();
    };
    historyAwait(
        services_.llm->processWithDefaults(editor_->toPlainText(), mode), this,
        [this, stop](std::optional<QString> answer) {
            // An empty answer leaves the editor and the record as they were, and so does a failed
            // request.
            if (!answer || answer->isEmpty()) return stop();
            const QString result = *answer;
            // The answer is shown before it is stored. If storing fails, it stays in the editor
            // while record_ keeps the old text, so it counts as an unsaved change and can be saved
            // by hand.
            setEditorText(result);
            // Without an id or a history service there is nowhere to store the answer; it lives in
            // record_ for as long as the page is open.
            if (!record_.id || !services_.history) {
                record_ = record_.copyWith(std::nullopt, result);
                changed_ = true;
                return stop();
            }
            historyAwait(
                services_.history->updateProcessedText(*record_.id, result), this,
                [this, result, stop] {
                    record_ = record_.copyWith(std::nullopt, result);
                    changed_ = true;
                    stop();
                },
                [this, stop](const QString& error) {
                    showSnack(tr2("Couldn't save: ", "Не удалось сохранить: ") + error, SnackBarHost::kErrorMs);
                    stop();
                });
        },
        [stop](const QString&) { stop(); });
}

// Takes the whole editor text, including edits not yet saved, whatever part is selected.
void RecordDetailScreen::copy() {
    QGuiApplication::clipboard()->setText(editor_->toPlainText());
    showSnack(tr2("Copied", "Скопировано"), SnackBarHost::kConfirmationMs);
}

// Asks for a format, then for a path, then writes the file, each step started by the callback of
// the one before. Closing either dialog without a choice ends the chain quietly. The file is made
// from record_, so typing that has not been saved is not in it.
void RecordDetailScreen::exportRecord() {
    auto fail = [this](const QString& error) { showSnack(tr2("Export error: ", "Ошибка экспорта: ") + error, SnackBarHost::kErrorMs); };
    historyAwait(
        ExportFormatDialog::show(this), this,
        [this, fail](std::optional<ExportFormat> format) {
            if (!format || !services_.exporter) return;
            const QString ext = exportFormatExtension(*format);
            SaveFileDialog::Request request{tr2("Export", "Экспорт транскрипции"), exportFileName(record_, ext), ext};
            historyAwait(
                SaveFileDialog::ask(this, request), this,
                [this, format, fail](std::optional<QString> path) {
                    if (!path || path->isEmpty()) return;
                    const QString target = *path;
                    // Only the part after the last slash goes into the message:
                    // "/tmp/out/note.txt" gives "note.txt".
                    const QString file = target.section(QLatin1Char('/'), -1);
                    auto done = [this, file] { showSnack(tr2("Exported: ", "Экспортировано: ") + file, SnackBarHost::kNoticeMs); };
                    // The PDF callback captures this pointer, so the service stays alive until the
                    // bytes have been formatted and handed over for writing.
                    std::shared_ptr<ExportService> exporter = services_.exporter;
                    const TranscriptionRecord record = record_;
                    // Catches what the formatters and the start of the write throw directly.
                    // Failures that arrive later through a future go to the fail callback instead,
                    // so both end in the same message.
                    try {
                        if (*format == ExportFormat::pdf) {
                            historyAwait(
                                exporter->formatAsPdf(record), this,
                                [this, exporter, target, done, fail](QByteArray bytes) {
                                    historyAwait(exporter->saveToFile(target, bytes), this, done, fail);
                                },
                                fail);
                        } else {
                            // Any format other than PDF and Markdown is written as plain text.
                            const QString text = *format == ExportFormat::markdown ? exporter->formatAsMarkdown(record)
                                                                                   : exporter->formatAsTxt(record);
                            historyAwait(exporter->saveToFile(target, text), this, done, fail);
                        }
                    } catch (const std::exception& e) {
                        fail(errorText(e));
                    }
                },
                fail);
        },
        [](const QString&) {});
}

// Deletes for good after the question is confirmed, with no undo wait on this page.
void RecordDetailScreen::deleteRecord() {
    ConfirmDialog::Texts texts{tr2("Delete record", "Удалить запись"),
                               tr2("This will permanently delete this record. This can't be undone.", "Запись будет удалена безвозвратно."),
                               tr2("Cancel", "Отмена"), tr2("Delete", "Удалить")};
    historyAwait(
        ConfirmDialog::ask(this, texts), this,
        [this](bool confirmed) {
            if (!confirmed || !record_.id || !services_.history) return;
            // The page closes only after the deletion has succeeded, and then with true whatever
            // changed_ says. On an error it stays open with the record still shown.
            historyAwait(
                services_.history->deleteNow(*record_.id), this, [this](int) { closeWith(true); },
                [this](const QString& error) { showSnack(tr2("Couldn't delete: ", "Не удалось удалить: ") + error, SnackBarHost::kErrorMs); });
        },
        [](const QString&) {});
}

// changed_ is true once a save or a formatting has altered the record during this visit.
void RecordDetailScreen::requestLeave() { closeWith(changed_); }

// The first Escape while editing only moves the focus to the page. That sends the editor a
// focus-out event, which clears isEditing_ in eventFilter(), so the next Escape leaves.
void RecordDetailScreen::escapePressed() {
    if (isEditing_) {
        setFocus(Qt::OtherFocusReason);
        return;
    }
    requestLeave();
}

// Switches the editor between reading and editing as focus comes and goes. The event is passed on
// rather than consumed, so the editor still does its own focus handling, such as the cursor.
bool RecordDetailScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // isEditing_, the read-only state and the style change together here; escapePressed()
            // relies on the flag matching the focus.
            isEditing_ = event->type() == QEvent::FocusIn;
            editor_->setReadOnly(!isEditing_);
            editor_->setStyleSheet(isEditing_ ? QStringLiteral("QTextEdit { background: rgba(255,255,255,8); color: white;"
                                                               " border: 1px solid rgba(255,255,255,26); border-radius: 10px; }")
                                              : QStringLiteral("QTextEdit { background: transparent; color: rgba(255,255,255,235);"
                                                               " border: none; }"));
        }
    }
    return NavigationPage::eventFilter(watched, event);
}

void RecordDetailScreen::resizeEvent(QResizeEvent* event) {
    NavigationPage::resizeEvent(event);
    // The glow is in no layout, so it is sized by hand to cover the page and then put behind the
    // other children.
    glow_->setGeometry(rect());
    glow_->lower();
    // A new width wraps the text differently, so the fixed height has to be worked out again or
    // lines would be cut off.
    fitEditor();
}

}  // namespace varnel
