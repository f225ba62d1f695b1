/*
 * Shows the advanced settings as one scrolling column built from the shared screen state and
 * whichever services are present. refresh() is the single entry for changes: it condenses what
 * decides the column's shape into a key, calls build() only when that key differs, and then lets
 * updateValues() write the current values into the existing controls. Controls do not keep
 * settings themselves; they call setters on the state, and the settings service's change signal
 * leads back to refresh(). A replaced column is deleted later rather than at once, since the
 * change often starts inside one of its own controls. reveal() scrolls to a widget in the current
 * column and reports the end through a future.
 */
#include "screens/settings/AdvancedSettingsTab.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/UncaughtErrors.h"
#include "core/settings/SettingsService.h"
#include "llm/LlmCoordinator.h"
#include "platform/PastePort.h"
#include "screens/CubicCurve.h"
#include "screens/NavigationAdapter.h"
#include "screens/NavigationPage.h"
#include "screens/editor/TermDictionaryEditor.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/DsSwitch.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/settings/CalibrationCard.h"
#include "screens/settings/ClockTween.h"
#include "screens/settings/GpuSettingsAnchor.h"
#include "screens/settings/LlmMemoryPanel.h"
#include "screens/settings/PasteOptionsSection.h"
#include "screens/settings/RecordingModeSection.h"
#include "screens/settings/SettingsGroupLabel.h"
#include "screens/settings/SettingsOptionRow.h"
#include "screens/settings/SettingsScreenState.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace varnel {

namespace {
QWidget* advancedDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.06);"));
    return line;
}

// The name serves both as object name and as style selector. The selector keeps the transparent
// background on the body alone, so it does not spread to the controls inside. Callers cast the
// layout back to QVBoxLayout, so its type must stay as it is.
QWidget* advancedPanelBody(const QString& name, QWidget* parent) {
    auto* body = new QWidget(parent);
    body->setObjectName(name);
    body->setStyleSheet(QStringLiteral("#%1 { background: transparent; }").arg(name));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return body;
}

// The panel has no padding of its own, so dividers run from edge to edge; the rows bring their own
// insets.
DsPanel* advancedPanel(QWidget* body, QWidget* parent) {
    DsPanel::Style style;
    style.padding = QMarginsF(0, 0, 0, 0);
    style.radius = 16;
    return new DsPanel(body, style, parent);
}

// Shared by the hint's dismiss button and the path's apply button. The disabled colour matters for
// the latter, which updateValues() switches off without an enabled language model.
const QString kAdvancedTextButtonStyle = QStringLiteral(
    "QPushButton { color: #8AB4F8; background: transparent; border: none; padding: 6px 10px; border-radius: 8px; }"
    "QPushButton:hover { background: rgba(138,180,248,0.12); }"
    "QPushButton:disabled { color: rgba(255,255,255,0.25); }");
}  // namespace

AdvancedSettingsTab::AdvancedSettingsTab(SettingsScreenState& state, UiClock& clock, QWidget* parent)
    : QScrollArea(parent), state_(state), clock_(clock) {
    setObjectName(QStringLiteral("advanced-settings-tab"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The paste capabilities are read once, here, and each later rebuild uses the same copy.
    // Without a paste port the registry's list stands in for them.
    if (auto port = state_.services().pastePort) {
        capabilities_ = port->capabilities();
    } else {
        capabilities_ = PasteOptionsSection::registryCapabilities();
    }
    // The tween produces fractional positions while the scroll bar takes whole ones, so they are
    // rounded to the nearest pixel rather than cut down.
    scroll_ = new ClockTween(clock, [this](double y) { verticalScrollBar()->setValue(int(std::lround(y))); }, this);
    // Without a settings service there is no change signal, so the tab then refreshes only here
    // and on a locale change. Passing this as context ends the connection with the tab.
    if (auto settings = state_.services().settings) {
        connect(settings.get(), &SettingsService::changed, this, [this] { refresh(); });
    }
    // The first pass both makes the column and fills in its values, so the tab is complete when
    // the constructor returns.
    refresh();
}

// Brings the tab in line with the state and may be called at any time, also from within a
// control's own callback. When the key is unchanged the widgets stay, and with them keyboard focus
// and cursor position.
void AdvancedSettingsTab::refresh() {
    const bool realtime = state_.engineType == SttEngineType::realtimeWhisper ||
                          state_.engineType == SttEngineType::dualStream ||
                          state_.engineType == SttEngineType::realtimeZedoravu;
    const auto settings = state_.services().settings;
    const bool hintShown = !(settings && settings->advancedSettingsHintDismissed());
    // The key lists what adds or removes widgets or changes their texts: a realtime engine, the
    // recording mode, the domain prompt, the hint and the language. It reads like 1/mode/0/1/0.
    // The recording mode belongs here because updateValues() does not set it; the automatic engine
    // switch does not, because it is set in place.
    const QString key = QString::number(realtime) + u'/' + enumName(state_.recordingMode) + u'/' +
                        QString::number(state_.domainPrompt) + u'/' + QString::number(hintShown) + u'/' +
                        QString::number(KitPainter::isRussian(this));
    AppLog::debugPrint(QStringLiteral("[ui-settings] AdvancedSettingsTab built"));
    // Only a changed shape makes the column again; values are set in place.
    if (key != builtKey_) {
        // Stored before building, so that a refresh reached from inside build() with the same
        // state does not start a second build.
        builtKey_ = key;
        build();
    }
    // Runs after a rebuild too, since build() leaves the enabled state and error of the path field
    // to it.
    updateValues();
}

// Makes the whole column anew, in the order it is shown, and swaps it in only at the end. Members
// pointing into the old column are overwritten on the way; those of optional sections are first
// set to null, so they do not keep pointing at a widget about to be deleted.
void AdvancedSettingsTab::build() {
    const bool realtime = state_.engineType == SttEngineType::realtimeWhisper ||
                          state_.engineType == SttEngineType::dualStream ||
                          state_.engineType == SttEngineType::realtimeZedoravu;
    const auto settings = state_.services().settings;
    // Read before the swap, because replacing the widget can reset the scroll position; it is put
    // back at the end.
    const int offset = verticalScrollBar()->value();
    // Parented at once, so the texts built below follow the frame's language.
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("advanced-settings-content"));
    content->setStyleSheet(QStringLiteral("#advanced-settings-content { background: transparent; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 8, 24, 40);
    column->setSpacing(12);

    // 1. The hint, until it is dismissed for good.
    hint_ = nullptr;
    hintButton_ = nullptr;
    // The hint also shows when there is no settings service, as nothing can then say that it was
    // dismissed.
    if (!(settings && settings->advancedSettingsHintDismissed())) column->addWidget(buildHint(content));

    // 2. Speech recognition.
    column->addWidget(new SettingsGroupLabel(
        KitPainter::text(this, QStringLiteral("SPEECH RECOGNITION"), QStringLiteral("РАСПОЗНАВАНИЕ РЕЧИ")), content));
    recognitionBody_ = advancedPanelBody(QStringLiteral("advanced-recognition-panel"), content);
    auto* recognition = static_cast<QVBoxLayout*>(recognitionBody_->layout());
    recordingMode_ = nullptr;
    // The recording mode has a meaning only for the three realtime engines. Its divider is added
    // together with it, so the panel does not start with a lone line.
    if (realtime) {
        recordingMode_ = new RecordingModeSection(state_.recordingMode, [this](WhisperUiMode mode) {
            UncaughtErrors::detach(state_.setRecordingMode(mode));
        }, recognitionBody_);
        recognition->addWidget(recordingMode_);
        recognition->addWidget(advancedDivider(recognitionBody_));
    }
    // The callback only passes the wish to the state. The future it returns is detached, so a
    // failure goes to UncaughtErrors and not to the switch.
    autoSwitch_ = new DsSwitch(state_.engineAutoSwitch, [this](bool on) { UncaughtErrors::detach(state_.setEngineAutoSwitch(on)); });
    autoSwitch_->setObjectName(QStringLiteral("engine-auto-switch"));
    autoSwitchRow_ = new SettingsOptionRow(
        KitPainter::text(this, QStringLiteral("Auto-select engine by quality"), QStringLiteral("Авто-выбор движка по качеству")),
        KitPainter::text(this, QStringLiteral("EngineSelector: switches RNNT/CTC/Whisper by SNR and confidence every 10s"),
                         QStringLiteral("Переключает RNNT/CTC/Whisper по отношению сигнал/шум и уверенности каждые 10с")),
        autoSwitch_, {}, recognitionBody_);
    autoSwitchRow_->setObjectName(QStringLiteral("engine-auto-switch-row"));
    // The switch has no text of its own, so it takes the row's title as its accessible name. A
    // rebuild in another language renews both.
    autoSwitch_->setAccessibleName(autoSwitchRow_->titleLabel()->text());
    recognition->addWidget(autoSwitchRow_);
    recognition->addWidget(advancedDivider(recognitionBody_));
    domainPromptSwitch_ = new DsSwitch(state_.domainPrompt, [this](bool on) {
        UncaughtErrors::detach(state_.setDomainPrompt(on));
    });
    domainPromptSwitch_->setObjectName(QStringLiteral("domain-prompt-switch"));
    domainPromptRow_ = new SettingsOptionRow(
        KitPainter::text(this, QStringLiteral("Domain prompt (dictionary → Whisper)"), QStringLiteral("Подсказка предметной области (словарь → Whisper)")),
        KitPainter::text(this,
                         QStringLiteral("Hint Whisper with the term dictionary before every transcription. Improves accuracy on "
                                        "names, brands, abbreviations."),
                         QStringLiteral("Подсказывать Whisper словарь терминов перед каждой транскрипцией. Повышает точность "
                                        "на именах, брендах, аббревиатурах.")),
        domainPromptSwitch_, {}, recognitionBody_);
    domainPromptRow_->setObjectName(QStringLiteral("domain-prompt-row"));
    domainPromptSwitch_->setAccessibleName(domainPromptRow_->titleLabel()->text());
    recognition->addWidget(domainPromptRow_);
    termEditor_ = nullptr;
    // The editor needs both the switched-on prompt and a term service. Since the prompt is part of
    // the key, flipping the switch makes the editor appear or go with the next refresh.
    if (state_.domainPrompt && state_.services().terms) {
        termEditor_ = new TermDictionaryEditor(state_.services().terms, recognitionBody_);
        recognition->addWidget(termEditor_);
    }
    column->addWidget(advancedPanel(recognitionBody_, content));

    // 3. The microphone calibration and the benchmark page's tile.
    calibration_ = nullptr;
    benchmarkTile_ = nullptr;
    // The heading stands over two optional parts, so it appears when at least one of them does and
    // is left out when both are missing.
    if (state_.services().calibration || state_.services().openBenchmark) {
        column->addWidget(new SettingsGroupLabel(KitPainter::text(this, QStringLiteral("CALIBRATION"), QStringLiteral("КАЛИБРОВКА")), content));
    }
    if (state_.services().calibration) {
        calibration_ = new CalibrationCard(state_.services().calibration, state_.services().sttBindings, clock_, content);
        column->addWidget(calibration_);
    }
    if (state_.services().openBenchmark) {
        auto* body = advancedPanelBody(QStringLiteral("advanced-benchmark-panel"), content);
        auto* chevron = new QLabel(body);
        // Drawn at the screen's pixel ratio so that it stays sharp. The pixmap is made once per
        // build and keeps the ratio it was made with.
        chevron->setPixmap(MaterialIcons::pixmap(MaterialIcons::chevronRight, 20, kit::secondaryText(), devicePixelRatioF()));
        chevron->setStyleSheet(QStringLiteral("background: transparent;"));
        // The developer page itself is in Russian; its tile speaks the interface's language.
        benchmarkTile_ = new SettingsOptionRow(
            KitPainter::text(this, QStringLiteral("WER benchmark"), QStringLiteral("WER Бенчмарк")),
            KitPainter::text(this, QStringLiteral("Measure speech recognition accuracy"),
                             QStringLiteral("Измерить точность распознавания речи")),
            chevron, [this] { openBenchmark(); }, body);
        benchmarkTile_->setObjectName(QStringLiteral("benchmark-tile"));
        body->layout()->addWidget(benchmarkTile_);
        column->addWidget(advancedPanel(body, content));
    }

    // 4. The language model.
    column->addWidget(new SettingsGroupLabel(QStringLiteral("LLM"), content));
    // This panel is built even without a language model service; updateValues() then shows its
    // path controls disabled.
    column->addWidget(advancedPanel(buildLlmPanel(content), content));

    // 5. Its memory.
    memory_ = nullptr;
    // Unlike the panel above, the memory section needs the coordinator itself and is left out
    // without one.
    if (auto llm = state_.services().llm) {
        memory_ = new LlmMemoryPanel(llm, state_.services().vram, clock_, content);
        column->addWidget(memory_);
    }

    // 6. The model licences' place.
    licences_ = new QWidget(content);
    licences_->setObjectName(QStringLiteral("model-licenses-slot"));
    auto* licencesColumn = new QVBoxLayout(licences_);
    licencesColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(licences_);

    // 7. Text output.
    column->addWidget(new SettingsGroupLabel(KitPainter::text(this, QStringLiteral("OUTPUT"), QStringLiteral("ВЫВОД")), content));
    auto* output = advancedPanelBody(QStringLiteral("advanced-output-panel"), content);
    // The settings pointer may be null here, as the service is optional throughout this tab.
    paste_ = new PasteOptionsSection(settings, capabilities_, output);
    output->layout()->addWidget(paste_);
    column->addWidget(advancedPanel(output, content));

    // 8. The GPU anchor at the very end.
    column->addStretch(1);
    // The anchor gets a way to scroll itself into view: it lands a tenth of the viewport below the
    // top edge, in 300 ms, or lower when the column ends before that.
    gpuAnchor_ = new GpuSettingsAnchor([this](QWidget* anchor) { return reveal(anchor, 0.1, 300); }, content);
    column->addWidget(gpuAnchor_);
    // The old column may hold the control whose event led here.
    if (QWidget* old = takeWidget()) {
        // setWidget() would delete a column that is still set at once, so the old one is taken out
        // first. Taking it out also ends the scroll area's ownership, which leaves the deletion to
        // be asked for here.
        old->hide();
        old->deleteLater();
    }
    setWidget(content);
    // reveal() measures positions against this pointer, so it has to change together with the
    // shown column.
    content_ = content;
    viewport()->setAutoFillBackground(false);
    // The scroll bar limits the value to its range, so a column that has become shorter ends at
    // its bottom instead of scrolling past it.
    verticalScrollBar()->setValue(offset);
}

// Reached only from the tile, which exists only when the service offers this function; that is why
// it is called without a test.
void AdvancedSettingsTab::openBenchmark() {
    NavigationPage* page = state_.services().openBenchmark();
    // A null page means there is nothing to open, and the tap then has no effect.
    if (!page) return;
    try {
        // Failures take two ways: one thrown while pushing is caught and logged below, while one
        // that comes later arrives through the future and goes to UncaughtErrors.
        UncaughtErrors::detach(NavigationAdapter::of(this).push(this, page));
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[ui-settings] бенчмарк не открыт: ") + errorText(e));
    }
}

// Makes the dismissible notice and records its panel and button in the members build() has just
// cleared. The caller places the returned panel in the column.
QWidget* AdvancedSettingsTab::buildHint(QWidget* parent) {
    auto* body = new QWidget(parent);
    body->setObjectName(QStringLiteral("advanced-hint-body"));
    body->setStyleSheet(QStringLiteral("#advanced-hint-body { background: transparent; }"));
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(16, 14, 12, 14);
    row->setSpacing(12);
    auto* icon = new QLabel(body);
    icon->setPixmap(MaterialIcons::pixmap(MaterialIcons::info, 20, kit::lightAccent(), devicePixelRatioF()));
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new QLabel(KitPainter::text(this, QStringLiteral("These settings are for advanced users"),
                                              QStringLiteral("Эти настройки для опытных пользователей")),
                             body);
    title->setObjectName(QStringLiteral("advanced-hint-title"));
    title->setWordWrap(true);
    // A QFont carries no colour, so the colour given to the text style is lost here and the style
    // sheet sets it instead. The other labels in this tab do the same.
    title->setFont(TextStyle::of(14, 600, Qt::white).font());
    title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    auto* text = new QLabel(
        KitPainter::text(this, QStringLiteral("Technical parameters that rarely need changing. Defaults work for most people."),
                         QStringLiteral("Здесь собраны технические параметры, которые редко нужно менять. Значения по умолчанию "
                                        "подходят большинству.")),
        body);
    text->setWordWrap(true);
    text->setFont(TextStyle::of(12, 400, kit::secondaryText()).font());
    text->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    texts->addWidget(title);
    texts->addWidget(text);
    // The texts take all the width that the icon and the button leave, which gives their word wrap
    // room to work with.
    row->addLayout(texts, 1);
    hintButton_ = new QPushButton(KitPainter::text(this, QStringLiteral("Got it"), QStringLiteral("Понятно")), body);
    hintButton_->setObjectName(QStringLiteral("advanced-hint-dismiss"));
    hintButton_->setCursor(Qt::PointingHandCursor);
    hintButton_->setFont(TextStyle::of(13, 600, kit::lightAccent()).font());
    hintButton_->setStyleSheet(kAdvancedTextButtonStyle);
    // The click does not remove the panel itself. Once the dismissal is stored, the change signal
    // leads to refresh(), the hint's part of the key flips and the column is built without it. If
    // storing fails, the hint stays.
    connect(hintButton_, &QPushButton::clicked, this, [this] {
        AppLog::debugPrint(QStringLiteral("[ui-settings] advanced hint dismissed"));
        // The service notifies once stored; the tab then drops the hint.
        if (auto settings = state_.services().settings) UncaughtErrors::detach(settings->dismissAdvancedSettingsHint());
    });
    row->addWidget(hintButton_, 0, Qt::AlignVCenter);
    DsPanel::Style style;
    style.padding = QMarginsF(0, 0, 0, 0);
    style.radius = 16;
    style.background = kit::withAlpha(kit::accentStart(), 0.12);
    style.border = kit::withAlpha(kit::accentStart(), 0.35);
    hint_ = new DsPanel(body, style, parent);
    hint_->setObjectName(QStringLiteral("advanced-hint"));
    return hint_;
}

// Makes the rescoring row and the block for entering a model path. The field, the apply button and
// the error label are created together, so a set pathField_ means that the other two are set as
// well.
QWidget* AdvancedSettingsTab::buildLlmPanel(QWidget* parent) {
    auto* body = advancedPanelBody(QStringLiteral("advanced-llm-panel"), parent);
    auto* column = static_cast<QVBoxLayout*>(body->layout());
    rescoringSwitch_ = new DsSwitch(state_.rescoring, [this](bool on) { UncaughtErrors::detach(state_.setRescoring(on)); });
    rescoringSwitch_->setObjectName(QStringLiteral("rescoring-switch"));
    auto* rescoring = new SettingsOptionRow(
        KitPainter::text(this, QStringLiteral("Rescoring for notes and messages (Qwen3 re-checks STT)"),
                         QStringLiteral("Перепроверка заметок и сообщений (Qwen3 перепроверяет STT)")),
        KitPainter::text(this,
                         QStringLiteral("Does not affect dictation — the \"Corrector\" mode already runs its own AI check. Applies "
                                        "to notes and messages: an extra second LLM pass over the STT result before the main "
                                        "processing. Strict guardrails: edits are reverted if numbers/names/terms are lost. "
                                        "+300-500ms. Off by default."),
                         QStringLiteral("Не влияет на диктовку — режим «Корректор» уже включает свою ИИ-проверку. Применяется к "
                                        "заметкам и сообщениям: второй проход LLM над результатом STT до основной обработки. "
                                        "Строгие проверки: правки отменяются, если потеряны числа/имена/термины. +300-500 мс. "
                                        "По умолчанию выключено.")),
        rescoringSwitch_, {}, body);
    rescoring->setObjectName(QStringLiteral("rescoring-row"));
    rescoringSwitch_->setAccessibleName(rescoring->titleLabel()->text());
    column->addWidget(rescoring);
    column->addWidget(advancedDivider(body));

    auto* pathBlock = new QWidget(body);
    pathBlock->setObjectName(QStringLiteral("manual-model-path"));
    auto* pathColumn = new QVBoxLayout(pathBlock);
    pathColumn->setContentsMargins(16, 10, 16, 12);
    pathColumn->setSpacing(6);
    auto* label = new QLabel(KitPainter::text(this, QStringLiteral("Set path manually"), QStringLiteral("Указать путь вручную")),
                             pathBlock);
    label->setFont(TextStyle::of(14, 500, Qt::white).font());
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    pathColumn->addWidget(label);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // Starts from the text kept in the state, which is how half-typed input comes through a
    // rebuild of the column.
    pathField_ = new QLineEdit(state_.llmModelPathField, pathBlock);
    pathField_->setObjectName(QStringLiteral("llm-model-path-field"));
    pathField_->setPlaceholderText(KitPainter::text(this, QStringLiteral("Path to GGUF model"), QStringLiteral("Путь к GGUF модели")));
    pathField_->setAccessibleName(label->text());
    pathField_->setFont(TextStyle::of(13, 400, Qt::white).font());
    // The red border depends on a property named error, which updateValues() sets. The property
    // and the selector must keep the same name and value.
    pathField_->setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgba(255,255,255,0.06); border: 1px solid rgba(255,255,255,0.12); border-radius: 8px;"
        " padding: 6px 10px; color: white; } QLineEdit:focus { border-color: #5B8DEF; }"
        "QLineEdit[error=\"true\"] { border-color: #FF453A; }"
        "QLineEdit:disabled { color: rgba(255,255,255,0.35); background: rgba(255,255,255,0.03); }"));
    // The field is the shared path text: what is typed survives a redraw.
    connect(pathField_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.llmModelPathField = text; });
    // Enter and the apply button share one path through applyPath(), so both trim and store the
    // text in the same way.
    connect(pathField_, &QLineEdit::returnPressed, this, [this] { applyPath(pathField_->text()); });
    line->addWidget(pathField_, 1);
    applyButton_ = new QPushButton(KitPainter::text(this, QStringLiteral("Apply"), QStringLiteral("Применить")), pathBlock);
    applyButton_->setObjectName(QStringLiteral("llm-model-path-apply"));
    applyButton_->setIcon(QIcon(MaterialIcons::pixmap(MaterialIcons::check, 16, kit::lightAccent(), devicePixelRatioF())));
    applyButton_->setCursor(Qt::PointingHandCursor);
    applyButton_->setFont(TextStyle::of(13, 600, kit::lightAccent()).font());
    applyButton_->setStyleSheet(kAdvancedTextButtonStyle);
    connect(applyButton_, &QPushButton::clicked, this, [this] { applyPath(pathField_->text()); });
    line->addWidget(applyButton_);
    pathColumn->addLayout(line);
    pathError_ = new QLabel(pathBlock);
    pathError_->setObjectName(QStringLiteral("llm-model-path-error"));
    pathError_->setFont(TextStyle::of(12, 400, kit::danger()).font());
    pathError_->setStyleSheet(QStringLiteral("color: #FF453A; background: transparent;"));
    // Hidden until there is an error, so that the empty label takes no room; updateValues() shows
    // it.
    pathError_->hide();
    pathColumn->addWidget(pathError_);
    column->addWidget(pathBlock);
    return body;
}

// Cleans the entered path, writes it to both the state and the field, and then starts applying it.
// An empty path is passed on like any other, so what it means is left to the state.
void AdvancedSettingsTab::applyPath(const QString& text) {
    const QString path = text.trimmed();
    state_.llmModelPathField = path;
    // Done here because updateValues() leaves a focused field alone, and after Enter the field
    // still has the focus. Without it, spaces around the path would stay visible. The comparison
    // avoids moving the cursor for nothing.
    if (pathField_ && pathField_->text() != path) pathField_->setText(path);
    UncaughtErrors::detach(state_.applyLlmModelPath(path));
}

// Copies the state into the controls that exist. Each one is written only when it differs, so a
// refresh caused by a switch does not set that same switch again.
void AdvancedSettingsTab::updateValues() {
    if (autoSwitch_ && autoSwitch_->value() != state_.engineAutoSwitch) autoSwitch_->setValue(state_.engineAutoSwitch);
    if (domainPromptSwitch_ && domainPromptSwitch_->value() != state_.domainPrompt) domainPromptSwitch_->setValue(state_.domainPrompt);
    if (rescoringSwitch_ && rescoringSwitch_->value() != state_.rescoring) rescoringSwitch_->setValue(state_.rescoring);
    const auto llm = state_.services().llm;
    // A missing coordinator counts as disabled. The path stays readable in the greyed field but
    // cannot be edited or applied.
    const bool enabled = llm && llm->enabled();
    if (pathField_) {
        pathField_->setEnabled(enabled);
        applyButton_->setEnabled(enabled);
        // A field with the focus is left as it is, so a refresh during typing does not replace the
        // text or move the cursor.
        if (!pathField_->hasFocus() && pathField_->text() != state_.llmModelPathField) pathField_->setText(state_.llmModelPathField);
        const bool error = state_.llmModelPathError.has_value();
        pathError_->setText(state_.llmModelPathError.value_or(QString()));
        pathError_->setVisible(error);
        // Qt matches property selectors when a widget is polished, not when the property changes,
        // so the style has to be taken off and applied again to show or clear the red border. That
        // is costly enough to do only on a real change; a property not yet set reads as false.
        if (pathField_->property("error").toBool() != error) {
            pathField_->setProperty("error", error);
            pathField_->style()->unpolish(pathField_);
            pathField_->style()->polish(pathField_);
        }
    }
}

// Scrolls so that the widget's top sits at the given fraction of the viewport's height: 0 is the
// top edge, 0.5 the middle. The future finishes when the tween does, or at once when there is no
// widget or no column yet.
QFuture<void> AdvancedSettingsTab::reveal(QWidget* widget, double alignment, qint64 ms) {
    if (!widget || !content_) return readyFuture();
    // Right after a rebuild the column may not have been laid out, and the widget's position would
    // still be wrong. This applies a pending layout first.
    content_->layout()->activate();
    const int top = widget->mapTo(content_, QPoint(0, 0)).y();
    // With the widget at 1200, a viewport of 600 and an alignment of 0.1 the target is 1140. If
    // the scroll range ends at 900 it becomes 900, which is the usual case for a widget near the
    // end.
    const int target = std::clamp(int(top - alignment * viewport()->height()), 0, verticalScrollBar()->maximum());
    // Shared with the handler below, which keeps the promise alive after this method returns. If
    // the tab goes away first, the promise goes with the handler and its destructor cancels the
    // future.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The handler must end its own connection, but the handle exists only once connect() has
    // returned, so both sides share a holder for it. Without the disconnect, a later scroll would
    // call this handler again for a promise already finished.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(scroll_, &ClockTween::finished, this, [promise, connection] {
        disconnect(*connection);
        promise->finish();
    });
    // Started only after the handler is connected, so that even a tween that ends at once is
    // noticed. It begins at the current position, so a scroll that interrupts another goes on from
    // where that one stood.
    scroll_->start(verticalScrollBar()->value(), target, ms, CubicCurve::easeOut);
    return promise->future();
}

void AdvancedSettingsTab::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    // The labels hold their texts from the time they were built, so a repaint would not translate
    // them. The language is part of the key, so the column is made again only when the locale
    // change really switches it.
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
