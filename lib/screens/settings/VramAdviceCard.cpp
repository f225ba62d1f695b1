/*
 * Turns a memory size and the current policy into a short verdict and shows it as a tinted card.
 * adviseFor is static and touches no widget: it yields a plain Advice value, which setAdvice then
 * stores and copies into the three labels. colorOf maps the verdict's kind to one colour for the
 * icon, the title and the painted frame, so these stay in step.
 */
#include "screens/settings/VramAdviceCard.h"

#include "llm/LlmPolicy.h"
#include "screens/kit/KitColors.h"
#include "screens/settings/MemoryModeOption.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

VramAdviceCard::Advice VramAdviceCard::adviseFor(qint64 totalBytes, LlmMemoryPolicy current, bool russian) {
    // Integer division drops a partial megabyte: 1500000000 bytes give 1430, shown below as 1.4
    // GB. Less than 1048576 bytes gives 0 and takes the CPU-only text.
    const qint64 vramMb = totalBytes / 1048576;
    Advice a;
    // The cap is applied while the value is still 64 bits wide; narrowing first could wrap a huge
    // size into a wrong int.
    a.recommended = LlmPolicy::resolveDefault(static_cast<int>(std::min<qint64>(vramMb, INT_MAX)));
    const QString vram = vramMb <= 0 ? (russian ? QStringLiteral("GPU не обнаружен (только CPU)") : QStringLiteral("No GPU detected (CPU-only)"))
                                     : QString::number(double(vramMb) / 1024.0, 'f', 1) + (russian ? QStringLiteral(" ГБ VRAM") : QStringLiteral(" GB VRAM"));
    const QString label = MemoryModeOption::label(a.recommended, russian);
    if (current == a.recommended) {
        a.kind = Kind::optimal;
        a.icon = QStringLiteral("✓");
        a.title = (russian ? QStringLiteral("Оптимально: ") : QStringLiteral("Optimal: ")) + vram;
        a.body = russian ? QStringLiteral("Выбранный режим соответствует возможностям устройства.")
                         : QStringLiteral("The selected mode matches your device's capabilities.");
    } else if (MemoryModeOption::memoryRank(current) > MemoryModeOption::memoryRank(a.recommended)) {
        a.kind = Kind::warning;
        a.icon = QStringLiteral("⚠");
        a.title = (russian ? QStringLiteral("Внимание: ") : QStringLiteral("Warning: ")) + vram;
        a.body = russian ? QStringLiteral("Выбранный режим может привести к нехватке памяти. Рекомендуется «%1».").arg(label)
                         : QStringLiteral("The selected mode may run out of memory. \"%1\" is recommended.").arg(label);
    } else {
        // Reached when the current policy differs from the recommended one but does not rank above
        // it in memory use, so an equal rank lands here too.
        a.kind = Kind::upgrade;
        a.icon = QStringLiteral("💡");
        a.title = (russian ? QStringLiteral("У вас: ") : QStringLiteral("You have: ")) + vram;
        a.body = russian ? QStringLiteral("Для вашего устройства можно использовать «%1» — это ускорит обработку.").arg(label)
                         : QStringLiteral("Your device can use \"%1\" — this will speed up processing.").arg(label);
    }
    return a;
}

QColor VramAdviceCard::colorOf(Kind kind) {
    switch (kind) {
    case Kind::optimal: return kit::success();
    case Kind::warning: return kit::amber();
    case Kind::upgrade: return kit::accentStart();
    }
    // Covers a value outside the enumerators; the switch has no default, which lets compilers warn
    // about an unhandled new kind.
    return kit::accentStart();
}

VramAdviceCard::VramAdviceCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vram-advice-card"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(14, 12, 14, 12);
    outer->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("vram-advice-icon"));
    icon_->setFont(TextStyle::of(18, 600, Qt::white).font());
    icon_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    icon_->setMinimumWidth(24);
    outer->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("vram-advice-title"));
    title_->setFont(TextStyle::of(14, 600, Qt::white).font());
    body_ = new QLabel(this);
    body_->setObjectName(QStringLiteral("vram-advice-body"));
    body_->setWordWrap(true);
    body_->setFont(TextStyle::of(12, 400, kit::secondaryText()).font());
    // Only the font is taken from the text style above, so the colour has to be set here. It does
    // not change with the kind, unlike the title's.
    body_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    texts->addWidget(title_);
    texts->addWidget(body_);
    outer->addLayout(texts, 1);
    // Must stay last, since it writes to all three labels. It applies the default advice: empty
    // texts in the optimal colour.
    setAdvice(advice_);
}

void VramAdviceCard::setAdvice(const Advice& advice) {
    advice_ = advice;
    const QString color = colorOf(advice.kind).name();
    icon_->setText(advice.icon);
    icon_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    title_->setText(advice.title);
    title_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    body_->setText(advice.body);
    update();
}

void VramAdviceCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = colorOf(advice_.kind);
    p.setPen(QPen(kit::withAlpha(c, 0.35), 1));
    p.setBrush(kit::withAlpha(c, 0.10));
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the outline inside the
    // widget: a width of 200 is stroked from 0.5 to 199.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace varnel
