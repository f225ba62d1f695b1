/*
 * Asks a yes or no question in a modal dialog and delivers the answer as a future. ask passes a
 * builder to showDsDialog; the builder creates the title, text and two buttons, and each button
 * ends the dialog by calling close with its own answer. That answer travels as a variant and is
 * turned into a plain bool at the end, where a missing value counts as no.
 */
#include "screens/history/ConfirmDialog.h"

#include "screens/kit/DsDialog.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

namespace {
// The confirming text button in red.
class ConfirmDialogDangerButton : public KitControl {
public:
    // The width is fixed from the label at construction: a text 60.2 wide gives 61 + 32 = 93, that
    // is 16 of padding on each side. The style measured here must stay the one paintEvent draws
    // with, or the label no longer fits its button.
    ConfirmDialogDangerButton(const QString& label, std::function<void()> onTap, QWidget* parent)
        : KitControl(parent), label_(label), onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("confirm-dialog-confirm"));
        setAccessibleName(label);
        setHoverAnimation(200, std::nullopt);
        const QSizeF text = KitPainter::textSize(label_, TextStyle::of(15, 600, kit::danger()));
        setFixedSize(static_cast<int>(std::ceil(text.width())) + 32, 40);
    }
    QString label() const { return label_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The red fill goes from 8 % at rest to 18 % when fully hovered. The radius of 20 is half
        // the height of 40, which makes the ends round.
        p.setBrush(kit::withAlpha(kit::danger(), 0.08 + 0.10 * hoverProgress()));
        p.drawRoundedRect(QRectF(rect()), 20, 20);
        KitPainter::drawText(p, rect(), Qt::AlignCenter, label_, TextStyle::of(15, 600, kit::danger()));
        paintFocusRing(p, rect(), 20);
    }
    void activate() override {
        KitControl::activate();
        // The base class handles the activation first; the callback comes last because it closes
        // the dialog this button belongs to.
        if (onTap_) onTap_();
    }

private:
    QString label_;
    std::function<void()> onTap_;
};
}  // namespace

// The texts are captured by value, so the builder does not depend on the caller's reference. The
// content is created without a parent and handed to the dialog by returning it.
QFuture<bool> ConfirmDialog::ask(QWidget* context, const Texts& texts, int maxWidth) {
    QFuture<QVariant> answer = showDsDialog(
        context,
        [texts](const DsDialogClose& close) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("confirm-dialog"));
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(24, 24, 24, 20);
            column->setSpacing(12);
            auto* title = new QLabel(texts.title, content);
            title->setObjectName(QStringLiteral("confirm-dialog-title"));
            title->setFont(TextStyle::of(18, 600, Qt::white).font());
            title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
            column->addWidget(title);
            auto* text = new QLabel(texts.text, content);
            text->setObjectName(QStringLiteral("confirm-dialog-text"));
            text->setWordWrap(true);
            text->setFont(TextStyle::of(14, 400, kit::secondaryText()).font());
            text->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
            column->addWidget(text);
            column->addSpacing(8);
            auto* row = new QHBoxLayout;
            row->addStretch(1);
            auto* cancel = new SecondaryPillButton(texts.cancel, [close] { close(false); }, std::nullopt, content);
            cancel->setObjectName(QStringLiteral("confirm-dialog-cancel"));
            row->addWidget(cancel);
            row->addSpacing(8);
            row->addWidget(new ConfirmDialogDangerButton(texts.confirm, [close] { close(true); }, content));
            column->addLayout(row);
            return content;
        },
        maxWidth);
    // Both a variant holding false and an invalid one, which carries no answer, become false, so
    // nothing but an explicit true confirms.
    return answer.then([](const QVariant& value) { return value.isValid() && value.toBool(); });
}

}  // namespace varnel
