/*
 * Builds a one-line form of two text fields and a button, and tells its owner when the user
 * submits. The callback carries no text; the fields are reachable through the accessors, and the
 * form itself neither checks nor clears them. The owner brackets its work with setBusy(true) and
 * setBusy(false), during which submits are ignored and a spinner takes the button's place. Labels
 * come from retranslate(), at construction and on each locale change.
 */
#include "screens/editor/AddTermForm.h"

#include "screens/editor/TermRow.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace varnel {

namespace {

// A turning arc, 16 by 16 with a stroke of 2.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent), turn_(new QTimer(this)) {
        setObjectName(QStringLiteral("term-add-spinner"));
        setFixedSize(16, 16);
        turn_->setInterval(16);
        // 12 degrees every 16 ms makes a full turn in 30 ticks, about half a second. The angle
        // wraps at 360, so it stays small however long the wait lasts.
        connect(turn_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 12) % 360;
            update();
        });
    }

protected:
    // The timer runs just while the spinner is visible, so a hidden one causes no repaints.
    void showEvent(QShowEvent*) override { turn_->start(); }
    void hideEvent(QHideEvent*) override { turn_->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kit::lightAccent(), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative start
        // turns the arc clockwise, and the span is three quarters of a circle. The inset of 1
        // keeps the 2 px stroke inside the 16 px widget.
        p.drawArc(QRectF(1, 1, 14, 14), -angle_ * 16, 270 * 16);
    }

private:
    QTimer* turn_;
    int angle_ = 0;
};

const QString kFieldCss = QStringLiteral(
    "QLineEdit { color: white; font-size: 13px; background: rgba(255, 255, 255, 0.05);"
    " border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 8px; padding: 5px 8px; }"
    "QLineEdit:focus { border: 1px solid #8AB4F8; }"
    "QLineEdit:disabled { color: rgba(255, 255, 255, 0.3); }");

}  // namespace

AddTermForm::AddTermForm(std::function<void()> onSubmit, QWidget* parent) : QWidget(parent), onSubmit_(std::move(onSubmit)) {
    setObjectName(QStringLiteral("add-term-form"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    pattern_ = new QLineEdit(this);
    pattern_->setObjectName(QStringLiteral("term-pattern-field"));
    pattern_->setStyleSheet(kFieldCss);
    row->addWidget(pattern_, 1);
    row->addSpacing(8);
    auto* arrow = new QLabel(this);
    arrow->setPixmap(materialIcon(MaterialIcons::arrowForward, 16, kit::secondaryText()).pixmap(16, 16));
    row->addWidget(arrow);
    row->addSpacing(8);
    replacement_ = new QLineEdit(this);
    replacement_->setObjectName(QStringLiteral("term-replacement-field"));
    replacement_->setStyleSheet(kFieldCss);
    row->addWidget(replacement_, 1);
    row->addSpacing(8);
    add_ = new QToolButton(this);
    add_->setObjectName(QStringLiteral("term-add"));
    add_->setIcon(materialIcon(MaterialIcons::add, 18, Qt::white));
    add_->setIconSize(QSize(18, 18));
    add_->setFixedSize(32, 32);
    add_->setAutoRaise(true);
    add_->setCursor(Qt::PointingHandCursor);
    add_->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; background: transparent; border-radius: 16px; }"
        "QToolButton:hover { background: rgba(255, 255, 255, 0.08); }"
        "QToolButton:focus { border: 1px solid #8AB4F8; }"));
    row->addWidget(add_);
    spinner_ = new Spinner(this);
    spinner_->hide();
    row->addWidget(spinner_);
    // Shared by Enter in both fields and the button. The busy check keeps a second submit from
    // starting while the first is under way; an empty callback is allowed.
    const auto submit = [this] {
        if (!busy_ && onSubmit_) onSubmit_();
    };
    connect(pattern_, &QLineEdit::returnPressed, this, submit);
    connect(replacement_, &QLineEdit::returnPressed, this, submit);
    connect(add_, &QToolButton::clicked, this, submit);
    // Comes last because it writes to both fields and the button, which must exist by then.
    retranslate();
}

// Disabling a field takes the keyboard focus from it, and enabling it again does not bring the
// focus back.
void AddTermForm::setBusy(bool busy) {
    busy_ = busy;
    pattern_->setEnabled(!busy);
    replacement_->setEnabled(!busy);
    add_->setEnabled(!busy);
    // The spinner stands in the button's place (16 in its 32).
    add_->setIcon(busy ? QIcon() : materialIcon(MaterialIcons::add, 18, Qt::white));
    spinner_->setVisible(busy);
    add_->setVisible(!busy);
    if (busy) spinner_->setFixedSize(16, 16);
}

void AddTermForm::retranslate() {
    pattern_->setPlaceholderText(KitPainter::text(this, QStringLiteral("pattern (as heard)"), QStringLiteral("как слышится")));
    replacement_->setPlaceholderText(
        KitPainter::text(this, QStringLiteral("replacement (correct spelling)"), QStringLiteral("как правильно")));
    const QString tip = KitPainter::text(this, QStringLiteral("Add"), QStringLiteral("Добавить"));
    add_->setToolTip(tip);
    add_->setAccessibleName(tip);
}

void AddTermForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel
