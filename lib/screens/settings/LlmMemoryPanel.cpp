/*
 * Stacks the controls for the language model's memory use and keeps them in step with the
 * coordinator and the VRAM budget. A user's change goes to the coordinator, and its changed signal
 * leads back to refresh(), which passes the current values to the children. The idle timeout field
 * is the one part that comes and goes: idleShown_ holds the wanted state, a tween moves the height
 * limit of its holder, and the field is deleted only after sliding away.
 */
#include "screens/settings/LlmMemoryPanel.h"

#include "core/UncaughtErrors.h"
#include "llm/LlmCoordinator.h"
#include "runtime/VramBudget.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/LlmIdleTimeoutField.h"
#include "screens/settings/ClockTween.h"
#include "screens/settings/LlmContextLine.h"
#include "screens/settings/LlmPreloadSwitch.h"
#include "screens/settings/MemoryModeSelector.h"
#include "screens/settings/VramAdviceCard.h"

#include <QEvent>
#include <QVBoxLayout>

#include <cmath>

namespace varnel {

namespace {
QWidget* memoryDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.06);"));
    return line;
}
}  // namespace

LlmMemoryPanel::LlmMemoryPanel(std::shared_ptr<LlmCoordinator> llm, std::shared_ptr<VramBudget> vram, UiClock& clock,
                               QWidget* parent)
    : QWidget(parent), llm_(std::move(llm)), vram_(std::move(vram)) {
    setObjectName(QStringLiteral("llm-memory-panel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("llm-memory-body"));
    body->setStyleSheet(QStringLiteral("#llm-memory-body { background: transparent; }"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 12, 12, 4);
    column->setSpacing(0);
    advice_ = new VramAdviceCard(body);
    column->addWidget(advice_);
    column->addSpacing(10);
    column->addWidget(memoryDivider(body));
    modes_ = new MemoryModeSelector([this](LlmMemoryPolicy policy) {
        // Only forwards the wish; refresh() sets the selector from the policy the coordinator
        // reports.
        if (llm_) UncaughtErrors::detach(llm_->updateMemoryPolicy(policy));
    }, body);
    column->addWidget(modes_);
    idleHolder_ = new QWidget(body);
    idleHolder_->setObjectName(QStringLiteral("llm-idle-holder"));
    auto* idleColumn = new QVBoxLayout(idleHolder_);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    // Height limit 0 and hidden match the initial idleShown_ of false, so a first opening grows
    // from nothing.
    idleHolder_->setMaximumHeight(0);
    idleHolder_->hide();
    column->addWidget(idleHolder_);
    column->addWidget(memoryDivider(body));
    preload_ = new LlmPreloadSwitch(llm_, body);
    column->addWidget(preload_);
    column->addWidget(memoryDivider(body));
    context_ = new LlmContextLine(llm_, body);
    column->addWidget(context_);
    DsPanel::Style style;
    style.padding = QMarginsF(0, 0, 0, 0);
    style.radius = 16;
    outer->addWidget(new DsPanel(body, style, this));

    // The tween drives the maximum height, which the layout cannot exceed, so the holder reveals
    // or covers the field bit by bit. Values are rounded to whole pixels: 37.5 becomes 38.
    idleHeight_ = new ClockTween(clock, [this](double h) {
        idleHolder_->setMaximumHeight(int(std::lround(h)));
    }, this);
    // Runs at the end of a slide in either direction; idleShown_ tells which one it was. After
    // opening, the limit is lifted so that the field can take whatever height it needs later.
    connect(idleHeight_, &ClockTween::finished, this, [this] {
        if (idleShown_) {
            idleHolder_->setMaximumHeight(QWIDGETSIZE_MAX);
            return;
        }
        // Slid away: the field goes with its slider position.
        idleHolder_->hide();
        if (idleField_) idleField_->deleteLater();
        // deleteLater() leaves the object alive until the event loop gets to it. Clearing the
        // pointer now makes the next showing create a new field instead of reusing the dying one.
        idleField_ = nullptr;
    });
    if (llm_) connect(llm_.get(), &LlmCoordinator::changed, this, [this] { refresh(); });
    if (vram_) connect(vram_.get(), &VramBudget::changed, this, [this] { refresh(); });
    // Must follow the creation of the children and the tween, since refresh() uses them all.
    refresh();
    // The first drawing does not slide.
    if (idleShown_) idleHeight_->jumpTo(QWIDGETSIZE_MAX);
}

void LlmMemoryPanel::refresh() {
    // Without a coordinator the panel acts as if the policy were idleEvict, so the idle field is
    // shown; without a budget the advice is made for a total of 0.
    const LlmMemoryPolicy policy = llm_ ? llm_->memoryPolicy() : LlmMemoryPolicy::idleEvict;
    const qint64 total = vram_ ? vram_->snapshot().total() : 0;
    advice_->setAdvice(VramAdviceCard::adviseFor(total, policy, KitPainter::isRussian(this)));
    modes_->setCurrent(policy);
    showIdleField(policy == LlmMemoryPolicy::idleEvict);
    preload_->refresh();
    context_->refresh();
}

void LlmMemoryPanel::showIdleField(bool show) {
    // Notifications that leave the policy as it was end here, so they do not restart a slide in
    // progress.
    if (show == idleShown_) return;
    idleShown_ = show;
    if (show) {
        // If the policy returns while the field is still sliding away, that field is kept, with
        // its slider position.
        if (!idleField_) {
            // The position comes from the stored timeout when the field is
            // made; it is stored again only at the end of a drag.
            idleField_ = new LlmIdleTimeoutField(llm_ ? llm_->idleTimeoutMinutes() : LlmCoordinator::kDefaultIdleMinutes,
                                                 [this](int minutes) {
                                                     if (llm_) UncaughtErrors::detach(llm_->updateIdleTimeout(minutes));
                                                 },
                                                 idleHolder_);
            idleHolder_->layout()->addWidget(idleField_);
        }
        idleHolder_->show();
        // A lifted limit is no real height, so the slide then starts at 0. A closing slide
        // interrupted at a limit of 30 opens again from 30, without a jump.
        const double from = idleHolder_->maximumHeight() >= QWIDGETSIZE_MAX ? 0 : idleHolder_->maximumHeight();
        idleHeight_->start(from, idleField_->sizeHint().height(), kIdleFieldMs, CubicCurve::easeOut);
    } else {
        // When fully open the limit is huge and the real height counts, say 64; during a slide the
        // smaller of the two is where the edge is now.
        const double from = std::min(idleHolder_->height(), idleHolder_->maximumHeight());
        idleHeight_->start(from, 0, kIdleFieldMs, CubicCurve::easeOut);
    }
}

void LlmMemoryPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
