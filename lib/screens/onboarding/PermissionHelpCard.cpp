/*
 * Provides the common frame of the permission help cards: layout, visibility, the "Check again"
 * request and the polling after it. Subclasses supply the status through refreshStatus, isGranted,
 * askSystem and applyTexts, and start the card with startWatching. A press runs askSystem, then
 * starts a poll that repeats refreshStatus and tests isGranted. Asynchronous steps hold the card
 * through a QPointer, because it can be destroyed while they wait.
 */
#include "screens/onboarding/PermissionHelpCard.h"

#include "core/UncaughtErrors.h"
#include "core/startup/CoTask.h"
#include "dictation/PermissionCardPoll.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/onboarding/OnboardingIcons.h"
#include "screens/onboarding/PermissionActionButton.h"
#include "screens/onboarding/PermissionGapView.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr int kHelpPadding = 16;
constexpr int kHelpIcon = 22;
}  // namespace

PermissionHelpCard::PermissionHelpCard(std::shared_ptr<EngineClock> clock, UiClock& uiClock, QWidget* parent)
    : QWidget(parent), lifetime_(new ControlLifetime(this)), poll_(std::make_unique<PermissionCardPoll>(std::move(clock))) {
    auto* row = new QHBoxLayout(this);
    // The left margin is 16 + 22 + 12 = 50 px, leaving room for the icon that paintEvent draws
    // itself at x = 16.
    row->setContentsMargins(kHelpPadding + kHelpIcon + 12, kHelpPadding, kHelpPadding, kHelpPadding);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("permission-help-title"));
    title_->setStyleSheet(TextStyle::of(14, 600, Qt::white).css());
    column->addWidget(title_);
    gap_ = new PermissionGapView(uiClock, this);
    gap_->setTextColor(kit::white(0.75));
    column->addWidget(gap_);
    plain_ = new QLabel(this);
    plain_->setObjectName(QStringLiteral("permission-help-text"));
    plain_->setWordWrap(true);
    plain_->setStyleSheet(TextStyle::of(13, 400, kit::white(0.75), 1.4).css());
    column->addWidget(plain_);
    extra_ = new QLabel(this);
    extra_->setObjectName(QStringLiteral("permission-help-extra"));
    extra_->setWordWrap(true);
    extra_->setTextFormat(Qt::RichText);
    extra_->setStyleSheet(TextStyle::of(13, 400, kit::white(0.75), 1.4).css());
    column->addWidget(extra_);
    button_ = new PermissionActionButton(this);
    button_->setObjectName(QStringLiteral("permission-help-check-again"));
    button_->setTone(kit::amber());
    column->addSpacing(2);
    column->addWidget(button_, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    // Sets the starting visibility of the children too. The gap view's "varnelUsed" property is
    // not set yet and reads as false, so the plain text is the chosen one.
    setShown(false);
}

// The poll's check calls back into the card, so polling is cancelled before the members are
// destroyed.
PermissionHelpCard::~PermissionHelpCard() { poll_->cancel(); }

// Kept out of the base constructor because applyTexts and refreshStatus are pure virtual, and
// calls to them work only once the subclass has been constructed.
void PermissionHelpCard::startWatching() {
    lifetime_->listen(qGuiApp, &QGuiApplication::applicationStateChanged, [this](Qt::ApplicationState state) {
        // Coming back to the application is a likely moment for a changed status, for example
        // after the user ran the command in a terminal.
        if (state == Qt::ApplicationActive) UncaughtErrors::detach(refreshStatus());
    });
    applyTexts();
    applyButton();
    UncaughtErrors::detach(refreshStatus());
}

bool PermissionHelpCard::isPolling() const { return poll_->isActive(); }

int PermissionHelpCard::pollCount() const { return poll_->pollCount(); }

QString PermissionHelpCard::title() const { return title_->text(); }

// Looks at the gap view's own hidden flag, so the right text is returned even while the whole card
// is hidden.
QString PermissionHelpCard::text() const { return gap_->isHidden() ? plain_->text() : gap_->text(); }

void PermissionHelpCard::setShown(bool shown) {
    shown_ = shown;
    // The property remembers whether setGap or setPlainText was called last, so showing the card
    // again brings back the matching one of the two widgets.
    const bool gapUsed = gap_->property("varnelUsed").toBool();
    gap_->setVisible(gapUsed);
    plain_->setVisible(!gapUsed);
    extra_->setVisible(!extra_->text().isEmpty());
    // Hidden, the card takes no room in its page's layout.
    setVisible(shown);
    updateGeometry();
}

void PermissionHelpCard::setTitle(const QString& title) { title_->setText(title); }

void PermissionHelpCard::setGap(PermissionGap gap) {
    gap_->setGap(gap);
    gap_->setProperty("varnelUsed", true);
    gap_->show();
    plain_->hide();
}

void PermissionHelpCard::setPlainText(const QString& text) {
    plain_->setText(text);
    gap_->setProperty("varnelUsed", false);
    plain_->show();
    gap_->hide();
}

void PermissionHelpCard::setExtraLine(const QString& text) {
    extra_->setText(text);
    extra_->setVisible(!text.isEmpty());
}

void PermissionHelpCard::redraw() {
    applyTexts();
    applyButton();
    update();
}

void PermissionHelpCard::applyButton() {
    const bool ru = KitPainter::isRussian(this);
    const QPointer<PermissionHelpCard> self(this);
    button_->setAction(ru ? QStringLiteral("Проверить снова") : QStringLiteral("Check again"), OnboardingIcons::refresh,
                       requesting_ ? std::function<void()>() : std::function<void()>([self] {
                           if (self) UncaughtErrors::detach(self->requestPermission());
                       }));
}

QFuture<void> PermissionHelpCard::requestPermission() {
    // A second call during a request gets a finished future at once; it does not wait for the
    // running one.
    if (requesting_) return readyFuture();
    requesting_ = true;
    applyButton();
    // The pointer is passed as a parameter, not captured. Parameters are copied into the
    // coroutine's frame, while captures live in the lambda object, which is gone after this
    // statement even if the coroutine is still suspended.
    return [](QPointer<PermissionHelpCard> self) -> CoTask {
        try {
            QFuture<void> asked = self->askSystem();
            co_await asked;
        } catch (...) {
            // If the system step fails, the button is made usable again before the error goes on
            // to the caller, and no poll is started.
            if (self) {
                self->requesting_ = false;
                self->applyButton();
            }
            throw;
        }
        // The card may have been destroyed during the wait above.
        if (!self) co_return;
        self->poll_->start([self]() -> QFuture<bool> {
            // Reports success for a card that no longer exists, as there is nothing left to check.
            if (!self) return readyFuture(true);
            // The card is also the context object of the continuation, so it runs in the card's
            // thread and is dropped if the card is destroyed first.
            return self->refreshStatus().then(self.data(), [self] { return self && self->isGranted(); });
        });
        // requesting_ covers the system step, not the polling. The button is therefore active
        // again while the poll goes on.
        self->requesting_ = false;
        self->applyButton();
    }(QPointer<PermissionHelpCard>(this));
}

// The zero size here and in minimumSizeHint matches the hidden state, and setShown calls
// updateGeometry so that the layout asks again.
QSize PermissionHelpCard::sizeHint() const { return shown_ ? QWidget::sizeHint() : QSize(0, 0); }

QSize PermissionHelpCard::minimumSizeHint() const { return shown_ ? QWidget::minimumSizeHint() : QSize(0, 0); }

void PermissionHelpCard::paintEvent(QPaintEvent*) {
    if (!shown_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor amber = kit::amber();
    // The half-pixel inset centres the 1 px border on whole pixels, so it is drawn sharp and
    // inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kit::withAlpha(amber, 0.35), 1));
    painter.setBrush(kit::withAlpha(amber, 0.08));
    painter.drawRoundedRect(frame, 14, 14);
    MaterialIcons::paint(painter, QRectF(kHelpPadding, kHelpPadding, kHelpIcon, kHelpIcon), OnboardingIcons::warningAmber, kHelpIcon, amber);
}

void PermissionHelpCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // redraw renews the button label as well as the subclass's texts, since both depend on the
    // language.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) redraw();
}

}  // namespace varnel
