/*
 * Draws the microphone calibration card and drives the calibration service from its buttons. The
 * card keeps its own copy of the service's state, elapsed seconds and last message. Service
 * updates reach onUpdate, which stores them and calls rebuild, and rebuild replaces the badge and
 * the body with new ones for the current state. Starting a capture changes nothing in the card
 * until an update arrives, while stopping and resetting also write the card's own fields.
 */
#include "screens/settings/CalibrationCard.h"

#include "benchmark/CalibrationService.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "runtime/SttEngineBindings.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/DsTag.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

namespace varnel {

namespace {

// The white given to TextStyle has no effect on the label, since only the font is taken from it.
// The visible colour comes from the style sheet, so the argument may be any colour text a style
// sheet accepts, such as an rgba() value.
QLabel* label(const QString& text, double size, int weight, const QString& colour, const QString& name, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setFont(TextStyle::of(size, weight, Qt::white).font());
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    return l;
}

}  // namespace

// The service must not be null, because the initialisers already read it; the bindings may be.
// Starting from the service's current state lets a card created in the middle of a capture show
// that capture at once.
CalibrationCard::CalibrationCard(std::shared_ptr<CalibrationService> service, std::shared_ptr<SttEngineBindings> bindings,
                                 UiClock& clock, QWidget* parent)
    : QWidget(parent),
      service_(std::move(service)),
      bindings_(std::move(bindings)),
      clock_(clock),
      lifetime_(new ControlLifetime(this)),
      state_(service_->state()),
      elapsed_(service_->elapsedSeconds()) {
    setObjectName(QStringLiteral("calibration-card"));
    customActive_ = bindings_ && bindings_->customMelStatsActive();
    service_->setOnUpdate(lifetime_->guard(
        [this](CalibrationState state, int elapsed, const std::optional<QString>& message) { onUpdate(state, elapsed, message); }));

    auto* inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("calibration-card-body"));
    inner->setStyleSheet(QStringLiteral("#calibration-card-body { background: transparent; }"));
    // The column belongs to the inner widget, not to the card. That is how rebuild finds the
    // parent for each new body through parentWidget().
    column_ = new QVBoxLayout(inner);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = label(QString(), 15, 600, QStringLiteral("white"), QStringLiteral("calibration-title"), inner);
    subtitle_ = label(QString(), 12, 400, QStringLiteral("#9CA3AF"), QStringLiteral("calibration-subtitle"), inner);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    header->addLayout(texts, 1);
    badgeSlot_ = new QWidget(inner);
    badgeSlot_->setObjectName(QStringLiteral("calibration-badge-slot"));
    auto* badgeRow = new QHBoxLayout(badgeSlot_);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    header->addWidget(badgeSlot_, 0, Qt::AlignTop);
    column_->addLayout(header);

    DsPanel::Style style;
    style.radius = 16;
    style.padding = QMarginsF(16, 16, 16, 16);
    auto* panel = new DsPanel(inner, style, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);
    // Has to come last: rebuild writes to the title, the subtitle, the badge slot and the column
    // made above.
    rebuild();
}

// The literals hold Cyrillic as UTF-8 bytes, hence the explicit decoding before one of the two
// languages is picked.
QString CalibrationCard::text(const char* english, const char* russian) const {
    return KitPainter::text(this, QString::fromUtf8(english), QString::fromUtf8(russian));
}

QString CalibrationCard::badgeText() const {
    switch (state_) {
    case CalibrationState::idle:
        return customActive_ ? text("Active", "Активна") : text("Default", "Дефолт");
    case CalibrationState::recording:
        return text("Recording", "Запись");
    case CalibrationState::computing:
        return text("Computing", "Вычисление");
    case CalibrationState::done:
        return text("Ready", "Готово");
    case CalibrationState::error:
        break;
    }
    return text("Error", "Ошибка");
}

void CalibrationCard::onUpdate(CalibrationState state, int elapsed, const std::optional<QString>& message) {
    state_ = state;
    elapsed_ = elapsed;
    // A tick carries no message: the last one stays.
    if (message) message_ = message;
    // Asked again at each update, because the idle badge, the active line and the Reset button of
    // the idle state all depend on it.
    customActive_ = bindings_ && bindings_->customMelStatsActive();
    rebuild();
}

// Serves the start, repeat and retry buttons alike. The check uses the card's copy of the state,
// so it refuses a start once an update has reported recording. The future is detached, and
// progress comes back through onUpdate.
void CalibrationCard::startCapture() {
    if (state_ == CalibrationState::recording) return;
    UncaughtErrors::detach(service_->capture());
}

// Once the stop has completed, the custom stats are marked active without asking the bindings. The
// state is not touched here; it changes through onUpdate.
void CalibrationCard::stopCapture() {
    lifetime_->whenDone(service_->stop(), [this](bool completed) {
        if (!completed) return;
        customActive_ = true;
        rebuild();
    });
}

void CalibrationCard::resetStats() {
    try {
        if (bindings_) CalibrationService::reset(*bindings_);
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[CalibrationService] ОШИБКА: сброс mel stats: ") + errorText(e));
    }
    // The reset goes to the bindings through a static call and not through this card's service
    // object, so the card sets its own fields and redraws itself.
    customActive_ = false;
    state_ = CalibrationState::idle;
    message_ = text("Stats reset to default values", "Stats сброшены к дефолтным значениям");
    rebuild();
}

// Runs for every change, including each tick of the elapsed time, so nothing kept inside the old
// badge or body survives. Anything that must last belongs in a field of the card.
void CalibrationCard::rebuild() {
    title_->setText(text("Mel stats calibration", "Калибровка mel stats"));
    subtitle_->setText(text("Record 30s of real speech → recompute normalization",
                            "Запись 30с реальной речи → пересчёт нормализации"));

    // The badge.
    QLayout* badgeRow = badgeSlot_->layout();
    // takeAt hands the layout item to the caller, who must delete it; the widget it refers to is
    // separate and goes on its own. Hiding comes first because deleteLater waits for the event
    // loop, and the old badge would otherwise stay visible beside the new one.
    while (QLayoutItem* item = badgeRow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    DsTagTone tone = DsTagTone::amber;
    switch (state_) {
    // Idle has two looks: green while custom stats are active, neutral for the defaults.
    case CalibrationState::idle: tone = customActive_ ? DsTagTone::green : DsTagTone::neutral; break;
    case CalibrationState::recording: tone = DsTagTone::red; break;
    case CalibrationState::computing: tone = DsTagTone::blue; break;
    case CalibrationState::done: tone = DsTagTone::green; break;
    case CalibrationState::error: tone = DsTagTone::amber; break;
    }
    badge_ = new DsTag(badgeText(), tone, std::nullopt, {}, QString(), badgeSlot_);
    badge_->setObjectName(QStringLiteral("calibration-badge"));
    badgeRow->addWidget(badge_);

    // The body of the state.
    if (body_) {
        // The click being handled may come from a button inside this body, as with Reset, so
        // deleting it at once would destroy the sender during its own signal. When the deletion
        // does happen, Qt also takes the widget out of the column.
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(column_->parentWidget());
    body_->setObjectName(QStringLiteral("calibration-state-body"));
    body_->setStyleSheet(QStringLiteral("#calibration-state-body { background: transparent; }"));
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // A stored message wins over the fallback, even an empty one, which then adds no label. Idle
    // passes an empty fallback and so shows nothing until a message has been stored.
    const auto addMessage = [&](const QString& fallback) {
        const QString shown = message_.value_or(fallback);
        if (shown.isEmpty()) return;
        body->addWidget(label(shown, 13, 400, QStringLiteral("rgba(255,255,255,0.75)"), QStringLiteral("calibration-message"), body_));
    };
    const auto primary = [&](const QString& caption, char32_t icon, const QString& name, std::function<void()> fn) {
        auto* b = new PrimaryPillButton(caption, std::move(fn), icon, false, body_);
        b->setObjectName(name);
        buttons->addWidget(b);
    };
    // Call it after primary, because the margins depend on what the row already holds. In the
    // recording state Stop is alone, the count is 0 and the button goes in without margins.
    const auto secondary = [&](const QString& caption, std::optional<char32_t> icon, const QString& name, std::function<void()> fn) {
        auto* b = new SecondaryPillButton(caption, std::move(fn), icon, body_);
        b->setObjectName(name);
        // Beside a main action, level with its pill (the rest of that
        // widget is room for its glow).
        const QMargins glow = PrimaryPillButton::glowMargins();
        if (buttons->count() > 0) {
            auto* box = new QVBoxLayout;
            box->setContentsMargins(0, glow.top(), 0, glow.bottom());
            box->addWidget(b);
            buttons->addLayout(box);
        } else {
            buttons->addWidget(b);
        }
    };
    switch (state_) {
    case CalibrationState::idle:
        if (customActive_) {
            body->addWidget(label(text("✓ Custom calibration active", "✓ Пользовательская калибровка активна"), 13, 500,
                                  QStringLiteral("#34C759"), QStringLiteral("calibration-active"), body_));
        }
        addMessage(QString());
        primary(text("Start (30s)", "Начать (30с)"), MaterialIcons::mic, QStringLiteral("calibration-start"),
                [this] { startCapture(); });
        // With the defaults in use there is nothing to reset, so idle offers the button only for
        // custom stats.
        if (customActive_) {
            secondary(text("Reset", "Сбросить"), std::nullopt, QStringLiteral("calibration-reset"), [this] { resetStats(); });
        }
        break;
    case CalibrationState::recording: {
        body->addWidget(label(text("Speak at a normal pace — read the text out loud...",
                                   "Говорите в обычном темпе — читайте текст вслух..."),
                              13, 400, QStringLiteral("rgba(255,255,255,0.75)"), QStringLiteral("calibration-message"), body_));
        const int total = service_->captureSeconds();
        auto* bar = new QProgressBar(body_);
        bar->setObjectName(QStringLiteral("calibration-progress"));
        bar->setRange(0, 1000);
        // The bar counts in thousandths. With 12 of 30 seconds elapsed the fraction is 0.4 and the
        // value 400; 31 of 30 is clamped to 1.0 and gives 1000. Without the cast to double,
        // integer division would keep the bar at 0 until the end.
        bar->setValue(int(std::clamp(double(elapsed_) / total, 0.0, 1.0) * 1000));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: #3A3A3C; border: none; border-radius: 3px; }"
                                          "QProgressBar::chunk { background: #FF453A; border-radius: 3px; }"));
        body->addWidget(bar);
        body->addWidget(label(QStringLiteral("%1 / %2 %3").arg(elapsed_).arg(total).arg(text("s", "с")), 12, 500,
                              QStringLiteral("#9CA3AF"), QStringLiteral("calibration-elapsed"), body_));
        secondary(text("Stop", "Остановить"), MaterialIcons::stop, QStringLiteral("calibration-stop"), [this] { stopCapture(); });
        break;
    }
    // This state adds no buttons, so nothing can be started, stopped or reset from the card until
    // an update brings another state.
    case CalibrationState::computing: {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* ring = new ProgressRing(16, body_);
        ring->setClock(clock_);
        ring->setColor(kit::lightAccent());
        row->addWidget(ring);
        row->addWidget(label(text("Computing mel stats...", "Вычисление mel stats..."), 13, 400,
                             QStringLiteral("rgba(255,255,255,0.75)"), QStringLiteral("calibration-message"), body_), 1);
        body->addLayout(row);
        break;
    }
    case CalibrationState::done:
        addMessage(text("Calibration complete", "Калибровка завершена"));
        primary(text("Repeat", "Повторить"), MaterialIcons::refresh, QStringLiteral("calibration-repeat"),
                [this] { startCapture(); });
        secondary(text("Reset", "Сбросить"), std::nullopt, QStringLiteral("calibration-reset"), [this] { resetStats(); });
        break;
    // Retry passes the check in startCapture because the state is error, not recording.
    case CalibrationState::error:
        addMessage(text("Calibration error", "Ошибка калибровки"));
        primary(text("Try again", "Попробовать снова"), MaterialIcons::refresh, QStringLiteral("calibration-retry"),
                [this] { startCapture(); });
        break;
    }
    // Added after the buttons, which keeps them at the left. A stretch counts as a layout item, so
    // adding it earlier would make secondary treat a lone button as standing beside a main one.
    buttons->addStretch(1);
    body->addLayout(buttons);
    column_->addWidget(body_);
}

}  // namespace varnel
