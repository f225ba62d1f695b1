/*
 * Shows GPU memory use as a small coloured badge that unfolds into details when activated. The
 * head row is painted in paintEvent(), while the details are child widgets. Everything meets in
 * rebuild(): a change of the budget or the orchestrator, unfolding and a new locale all lead
 * there, and it reads a fresh snapshot, starts the colour fade, replaces the detail rows and sets
 * the height and visibility.
 */
#include "screens/home/GpuMemoryBadge.h"

#include "dictation/TranscriptionOrchestrator.h"
#include "llm/LlmCoordinator.h"
#include "runtime/VramBudget.h"
#include "screens/home/GpuMemoryRow.h"
#include "screens/home/HomeIcons.h"
#include "screens/home/LlmStatusLine.h"
#include "screens/home/StatusDotLine.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineRegistry.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace varnel {

namespace {
constexpr int kBadgePadX = 10;
constexpr int kBadgePadY = 4;
constexpr int kRowHeight = 22;
}  // namespace

GpuMemoryBadge::GpuMemoryBadge(VramBudget& budget, RecogniserSource recogniser, std::shared_ptr<LlmCoordinator> llm,
                               QWidget* parent)
    : KitControl(parent), budget_(budget), recogniser_(std::move(recogniser)), llm_(std::move(llm)) {
    setObjectName(QStringLiteral("gpu-memory-badge"));
    setFixedWidth(kWidth);
    details_ = new QWidget(this);
    details_->setObjectName(QStringLiteral("gpu-memory-details"));
    // Clicks on the details fall through to the badge, so they fold it as a click on the head row
    // does.
    details_->setAttribute(Qt::WA_TransparentForMouseEvents);
    detailsLayout_ = new QVBoxLayout(details_);
    detailsLayout_->setContentsMargins(0, 0, 0, 0);
    detailsLayout_->setSpacing(0);
    details_->hide();
    // Both ends of the fade start at the present colour, so the first rebuild() finds nothing to
    // fade.
    toColour_ = fromColour_ = targetColour();
    connect(&budget_, &VramBudget::changed, this, &GpuMemoryBadge::rebuild);
    rebuild();
}

GpuMemoryBadge::GpuMemoryBadge(VramBudget& budget, TranscriptionOrchestrator& orchestrator, std::shared_ptr<LlmCoordinator> llm,
                               QWidget* parent)
    : GpuMemoryBadge(budget, [&orchestrator]() -> std::optional<Recogniser> {
          // Asked anew at each rebuild, so the details follow an engine that is swapped or
          // unloaded. The local pointer keeps the engine alive while its type and name are read.
          // The lambda refers to the orchestrator, which has to outlive the badge.
          const std::shared_ptr<SttEngine> engine = orchestrator.currentEngine();
          if (!engine) return std::nullopt;
          return Recogniser{engine->engineType(), engine->name()};
      }, std::move(llm), parent) {
    connect(&orchestrator, &TranscriptionOrchestrator::changed, this, &GpuMemoryBadge::rebuild);
}

double GpuMemoryBadge::usage() const { return budget_.snapshot().usage(); }

QColor GpuMemoryBadge::colourFor(double usage) {
    // The highest limit is tested first and the limits are inclusive: 0.9 is red and 0.7 orange.
    // The test uses the exact usage, not the rounded text, so 0.698 reads "GPU 70%" but stays
    // green.
    if (usage >= 0.9) return kit::rgb(0xF44336);
    if (usage >= 0.7) return kit::rgb(0xFF9800);
    return kit::rgb(0x4CAF50);
}

QColor GpuMemoryBadge::targetColour() const { return colourFor(usage()); }

QString GpuMemoryBadge::percentText() const {
    return QStringLiteral("GPU ") + QString::number(std::lround(usage() * 100)) + u'%';
}

// The bar is 40 px wide at full use; the clamp keeps it inside its track should usage go above 1.
double GpuMemoryBadge::barFill() const { return 40.0 * std::clamp(usage(), 0.0, 1.0); }

QColor GpuMemoryBadge::shownColour() const {
    // The share of the fade that has passed, held at 1 afterwards so that the target colour stays.
    const double t = std::clamp(static_cast<double>(clock().nowMs() - colourStartMs_) / kColourMs, 0.0, 1.0);
    return kit::mix(fromColour_, toColour_, t);
}

void GpuMemoryBadge::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    rebuild();
}

void GpuMemoryBadge::activate() {
    KitControl::activate();
    setExpanded(!expanded_);
}

void GpuMemoryBadge::changeEvent(QEvent* event) {
    KitControl::changeEvent(event);
    // Later: the change is still being handed to the children that a
    // rebuild replaces.
    if (event->type() == QEvent::LocaleChange) QMetaObject::invokeMethod(this, &GpuMemoryBadge::rebuild, Qt::QueuedConnection);
}

void GpuMemoryBadge::rebuild() {
    const GpuMemoryInfo info = budget_.snapshot();
    // A total of 0 means there is no GPU memory to report: the badge then hides and takes no
    // input.
    const bool shown = info.total() != 0;
    setInteractive(shown);
    const QColor target = targetColour();
    if (target != toColour_) {
        // Taken before the target and the start time change, as shownColour() depends on both. A
        // change in the middle of a fade thus goes on from the colour on screen instead of
        // jumping.
        fromColour_ = shownColour();
        toColour_ = target;
        colourStartMs_ = clock().nowMs();
        animateUntil(colourStartMs_ + kColourMs);
    }
    // Rows are replaced, not updated. A layout does not own its widgets, so the row and its layout
    // item are deleted separately; for a spacing the widget is null, which delete accepts.
    while (QLayoutItem* item = detailsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (shown && expanded_) {
        const bool ru = KitPainter::isRussian(this);
        // An empty function is accepted and counts as no recogniser.
        const std::optional<Recogniser> stt = recogniser_ ? recogniser_() : std::nullopt;
        // Shown at once: rows added to a shown parent would wait for a
        // queued show and be left out of the layout until then.
        const auto add = [this](QWidget* row) {
            detailsLayout_->addWidget(row);
            row->show();
        };
        detailsLayout_->addSpacing(6);
        // Without an engine this memory row is left out, but the status line below still appears
        // and says that none is loaded.
        if (stt) add(new GpuMemoryRow(QStringLiteral("STT"), info.stt(), std::nullopt, details_));
        add(new GpuMemoryRow(QStringLiteral("LLM"), info.llm(), std::nullopt, details_));
        add(new GpuMemoryRow(ru ? QStringLiteral("Итого") : QStringLiteral("Total"), info.stt() + info.llm(), info.total(),
                             details_));
        detailsLayout_->addSpacing(4);
        const QString loaded = stt ? (ru ? QStringLiteral("Загружена") : QStringLiteral("Loaded"))
                                   : (ru ? QStringLiteral("Не загружена") : QStringLiteral("Not loaded"));
        add(new StatusDotLine(QStringLiteral("STT"), loaded, stt.has_value(),
                              stt ? SttEngineRegistry::shortNameOf(stt->type) : QString(), stt ? stt->name : QString(),
                              details_));
        add(new LlmStatusLine(llm_ ? LlmStatusLine::Facts::of(*llm_) : LlmStatusLine::Facts{}, details_));
        detailsLayout_->addSpacing(2);
        // The details are not in a layout of the badge, so they are placed by hand below the head
        // row, at x 10 and y 4 + 22 = 26.
        details_->setGeometry(kBadgePadX, kBadgePadY + kRowHeight, kWidth - 2 * kBadgePadX, detailsLayout_->sizeHint().height());
        details_->show();
        // Lays the rows out now instead of on a later event.
        detailsLayout_->activate();
    } else {
        details_->hide();
    }
    const QString state = expanded_ ? (KitPainter::isRussian(this) ? QStringLiteral("развёрнуто") : QStringLiteral("expanded"))
                                    : (KitPainter::isRussian(this) ? QStringLiteral("свёрнуто") : QStringLiteral("collapsed"));
    // The percentage and the arrow are only painted, so a screen reader learns the usage and the
    // folded state from this name.
    setAccessibleName(percentText() + QStringLiteral(", ") + state);
    // Has to follow the placing of the details, because sizeHint() reads their height.
    setFixedHeight(sizeHint().height());
    setVisible(shown);
    updateGeometry();
    update();
}

QSize GpuMemoryBadge::sizeHint() const {
    if (budget_.snapshot().total() == 0) return {0, 0};
    // isHidden() tells whether the details themselves were hidden. isVisible() would also be false
    // while a parent is not shown yet, and the height would come out too small. Folded, the badge
    // is 4 + 22 + 4 = 30 px high.
    const int details = expanded_ && !details_->isHidden() ? details_->height() : 0;
    return {kWidth, kBadgePadY * 2 + kRowHeight + details};
}

void GpuMemoryBadge::paintEvent(QPaintEvent*) {
    if (budget_.snapshot().total() == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = shownColour();
    QColor fill = c;
    fill.setAlpha(25);
    QColor border = c;
    border.setAlpha(50);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The half-pixel inset puts the 1 px border onto whole pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const double y = kBadgePadY;
    MaterialIcons::paint(p, QRectF(kBadgePadX, y + (kRowHeight - 14) / 2.0, 14, 14), HomeIcons::memory, 14, c);
    KitPainter::drawText(p, QRectF(kBadgePadX + 18, y, 90, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter, percentText(),
                         TextStyle::of(11, 600, c));
    // Placed from the right edge: the arrow, a gap of 4 px, then the bar. The 40 px here must
    // match the full width in barFill().
    const double arrowX = kWidth - kBadgePadX - 14;
    const QRectF bar(arrowX - 4 - 40, y + (kRowHeight - 4) / 2.0, 40, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(kit::white(0.10));
    p.drawRoundedRect(bar, 2, 2);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(bar.left(), bar.top(), barFill(), bar.height()), 2, 2);
    MaterialIcons::paint(p, QRectF(arrowX, y + (kRowHeight - 14) / 2.0, 14, 14),
                         expanded_ ? HomeIcons::expandLess : HomeIcons::expandMore, 14, kit::tertiaryText());
    paintFocusRing(p, rect(), 12);
}

}  // namespace varnel
