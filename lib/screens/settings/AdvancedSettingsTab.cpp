#include "screens/settings/AdvancedSettingsTab.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/UncaughtErrors.h"
#include "screens/editor/TermDictionaryEditor.h"
#include "screens/kit/DsSwitch.h"
#include "screens/settings/SettingsOptionRow.h"
#include "screens/CubicCurve.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/KitPainter.h"
#include "screens/settings/ClockTween.h"
#include "screens/settings/GpuSettingsAnchor.h"
#include "screens/settings/RecordingModeSection.h"
#include "screens/settings/SettingsGroupLabel.h"
#include "screens/settings/SettingsScreenState.h"

#include <QEvent>
#include <QPromise>
#include <QScrollBar>
#include <QVBoxLayout>

namespace varnel {

namespace {
QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.06);"));
    return line;
}
}  // namespace

AdvancedSettingsTab::AdvancedSettingsTab(SettingsScreenState& state, UiClock& clock, QWidget* parent)
    : QScrollArea(parent), state_(state), clock_(clock) {
    setObjectName(QStringLiteral("advanced-settings-tab"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_ = new ClockTween(clock, [this](double y) { verticalScrollBar()->setValue(int(std::lround(y))); }, this);
    refresh();
}

void AdvancedSettingsTab::refresh() {
    const bool realtime = state_.engineType == SttEngineType::realtimeWhisper ||
                          state_.engineType == SttEngineType::dualStream ||
                          state_.engineType == SttEngineType::realtimeZedoravu;
    const QString key = QString::number(realtime) + u'/' + enumName(state_.recordingMode) + u'/' +
                        QString::number(state_.domainPrompt) + u'/' + QString::number(KitPainter::isRussian(this));
    if (key == builtKey_) return;
    builtKey_ = key;
    AppLog::debugPrint(QStringLiteral("[ui-settings] AdvancedSettingsTab built"));
    const int offset = verticalScrollBar()->value();
    // Parented at once, so the texts built below follow the frame's language.
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("advanced-settings-content"));
    content->setStyleSheet(QStringLiteral("#advanced-settings-content { background: transparent; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 8, 24, 40);
    column->setSpacing(12);
    column->addWidget(new SettingsGroupLabel(
        KitPainter::text(this, QStringLiteral("SPEECH RECOGNITION"), QStringLiteral("РАСПОЗНАВАНИЕ РЕЧИ")), content));
    recordingMode_ = nullptr;
    auto* panelBody = new QWidget(content);
    panelBody->setObjectName(QStringLiteral("advanced-recognition-panel"));
    panelBody->setStyleSheet(QStringLiteral("#advanced-recognition-panel { background: transparent; }"));
    auto* recognition = new QVBoxLayout(panelBody);
    recognition->setContentsMargins(0, 0, 0, 0);
    recognition->setSpacing(0);
    if (realtime) {
        recordingMode_ = new RecordingModeSection(state_.recordingMode, [this](WhisperUiMode mode) {
            UncaughtErrors::detach(state_.setRecordingMode(mode));
        }, panelBody);
        recognition->addWidget(recordingMode_);
        recognition->addWidget(divider(panelBody));
    }
    domainPromptSwitch_ = new DsSwitch(state_.domainPrompt, [this](bool on) {
        UncaughtErrors::detach(state_.setDomainPrompt(on));
    });
    domainPromptSwitch_->setObjectName(QStringLiteral("domain-prompt-switch"));
    domainPromptRow_ = new SettingsOptionRow(
        KitPainter::text(this, QStringLiteral("Domain prompt (dictionary → Whisper)"), QStringLiteral("Domain prompt (словарь → Whisper)")),
        KitPainter::text(this,
                         QStringLiteral("Hint Whisper with the term dictionary before every transcription. Improves accuracy on "
                                        "names, brands, abbreviations."),
                         QStringLiteral("Подсказывать Whisper словарь терминов перед каждой транскрипцией. Повышает точность "
                                        "на именах, брендах, аббревиатурах.")),
        domainPromptSwitch_, {}, panelBody);
    domainPromptRow_->setObjectName(QStringLiteral("domain-prompt-row"));
    domainPromptSwitch_->setAccessibleName(domainPromptRow_->titleLabel()->text());
    recognition->addWidget(domainPromptRow_);
    termEditor_ = nullptr;
    if (state_.domainPrompt && state_.services().terms) {
        termEditor_ = new TermDictionaryEditor(state_.services().terms, panelBody);
        recognition->addWidget(termEditor_);
    }
    DsPanel::Style style;
    style.padding = QMarginsF(0, 0, 0, 0);
    style.radius = 16;
    column->addWidget(new DsPanel(panelBody, style, content));
    column->addStretch(1);
    gpuAnchor_ = new GpuSettingsAnchor([this](QWidget* anchor) { return reveal(anchor, 0.1, 300); }, content);
    column->addWidget(gpuAnchor_);
    // The old column may hold the control whose event led here.
    if (QWidget* old = takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    setWidget(content);
    content_ = content;
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setValue(offset);
}

QFuture<void> AdvancedSettingsTab::reveal(QWidget* widget, double alignment, qint64 ms) {
    if (!widget || !content_) return readyFuture();
    content_->layout()->activate();
    const int top = widget->mapTo(content_, QPoint(0, 0)).y();
    const int target = std::clamp(int(top - alignment * viewport()->height()), 0, verticalScrollBar()->maximum());
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(scroll_, &ClockTween::finished, this, [promise, connection] {
        disconnect(*connection);
        promise->finish();
    });
    scroll_->start(verticalScrollBar()->value(), target, ms, CubicCurve::easeOut);
    return promise->future();
}

void AdvancedSettingsTab::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
