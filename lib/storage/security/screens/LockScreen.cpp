/*
 * Takes a typed password through a delay to MasterPasswordService and shows the answer on a black
 * form. submit() locks the controls and holds the attempt back according to failed_; answer() asks
 * the service and either calls onUnlocked_ or reopens the controls with an error. Errors are
 * stored as a kind plus a message, and retranslate() turns them and the other labels into text, so
 * a language change can rebuild what is shown from the stored state.
 */
#include "storage/security/screens/LockScreen.h"

#include "core/Errors.h"
#include "screens/UiClock.h"
#include "screens/kit/GlassPanel.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/theme/AppTheme.h"
#include "storage/security/MasterPasswordService.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

namespace {
QIcon lockScreenIcon(char32_t icon) { return QIcon(MaterialIcons::pixmap(icon, 20, QColor(0x9C, 0xA3, 0xAF), 2.0)); }
}  // namespace

// The labels, the eye action and the button are created without text. retranslate() fills them and
// so must stay the last call, after the widgets it touches exist.
LockScreen::LockScreen(std::shared_ptr<MasterPasswordService> service, std::function<void()> onUnlocked, UiClock& clock,
                       QWidget* parent)
    : QWidget(parent), service_(std::move(service)), onUnlocked_(std::move(onUnlocked)), clock_(clock) {
    setObjectName(QStringLiteral("lock-screen"));
    buildDarkTheme().installOn(this);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("lock-screen-form"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* icon = new QLabel(content);
    icon->setObjectName(QStringLiteral("lock-screen-icon"));
    icon->setPixmap(MaterialIcons::pixmap(MaterialIcons::lock, 64, Qt::white, 2.0));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(16);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("lock-screen-title"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet(QStringLiteral("color: white; font-size: 28px; font-weight: bold; background: transparent;"));
    column->addWidget(title_);
    column->addSpacing(8);
    text_ = new QLabel(content);
    text_->setObjectName(QStringLiteral("lock-screen-text"));
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    text_->setStyleSheet(QStringLiteral("color: #9CA3AF; font-size: 15px; background: transparent;"));
    column->addWidget(text_);
    column->addSpacing(24);
    caption_ = new QLabel(content);
    caption_->setStyleSheet(QStringLiteral("color: #9CA3AF; font-size: 12px; background: transparent;"));
    column->addWidget(caption_);
    column->addSpacing(4);
    field_ = new QLineEdit(content);
    field_->setObjectName(QStringLiteral("lock-screen-password"));
    field_->setEchoMode(QLineEdit::Password);
    field_->setMinimumHeight(44);
    field_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; font-size: 15px; }"));
    eye_ = field_->addAction(lockScreenIcon(MaterialIcons::visibility), QLineEdit::TrailingPosition);
    eye_->setObjectName(QStringLiteral("lock-screen-eye"));
    connect(eye_, &QAction::triggered, this, [this] { setObscure(!obscure_); });
    // Enter and the button both go through submit(), so they meet the same busy check and the same
    // delay.
    connect(field_, &QLineEdit::returnPressed, this, &LockScreen::submit);
    column->addWidget(field_);
    error_ = new QLabel(content);
    error_->setObjectName(QStringLiteral("lock-screen-error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #FF453A; font-size: 12px; background: transparent; padding-top: 6px;"));
    error_->hide();
    column->addWidget(error_);
    column->addSpacing(24);
    button_ = new PrimaryPillButton(QString(), [this] { submit(); }, MaterialIcons::lockOpen, true, content);
    button_->setObjectName(QStringLiteral("lock-screen-unlock"));
    button_->setMinimumHeight(button_->sizeHint().height());
    column->addWidget(button_);

    auto* panel = new GlassPanel(content, this);
    panel->setObjectName(QStringLiteral("lock-screen-panel"));
    // The panel keeps between 360 and 420 wide, and the equal stretches above and below centre it
    // vertically.
    panel->setMaximumWidth(420);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    outer->addWidget(panel, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    panel->setMinimumWidth(360);
    retranslate();
}

// Takes the failures counted so far, without the attempt being made: the third wrong password
// raises failed_ to 3, so the fourth submit is the first to wait, for 1000 ms. The limits are
// exclusive and tested in ascending order: 5 fails the second test and gives 3000.
qint64 LockScreen::waitBeforeAnswerMs(int failedAttempts) {
    if (failedAttempts < 3) return 0;
    if (failedAttempts < 5) return 1000;
    if (failedAttempts < 10) return 3000;
    return 10000;
}

// isHidden() tells of the label's own hiding; isVisible() would also be false whenever the screen
// itself is not shown.
QString LockScreen::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

void LockScreen::submit() {
    // A second submit during the wait would start a parallel attempt measured by the same failed_.
    if (busy_) return;
    const QString password = field_->text();
    // An empty field is answered here: it costs no failure and does not reach the service.
    if (password.isEmpty()) {
        setError(LockError::empty);
        return;
    }
    setBusy(true);
    setError(LockError::none);
    const qint64 wait = waitBeforeAnswerMs(failed_);
    // Without a wait the clock is left out and the service is asked within this call.
    if (wait == 0) {
        answer(password);
        return;
    }
    // The lambda holds its own copy of the password. With the screen as context, the continuation
    // is dropped if the screen is destroyed during the wait.
    clock_.after(wait).then(this, [this, password] { answer(password); });
}

// An exception from the service's future or from the result handler ends in onFailed(), which
// reopens the controls as the error result does.
void LockScreen::answer(const QString& password) {
    service_->unlock(password)
        .then(this,
              [this](const UnlockResult& result) {
                  switch (result.kind) {
                      case UnlockResult::Kind::success:
                          // The callback is moved out of onUnlocked_ before it is called, so it
                          // can run only once. The return skips the refocusing below, which is
                          // meant for another try.
                          field_->clear();
                          // Busy until start-up puts the next screen in place.
                          if (auto unlocked = std::exchange(onUnlocked_, nullptr)) unlocked();
                          return;
                      case UnlockResult::Kind::wrongPassword:
                          // Counted before setError(), because retranslate() puts failed_ into the
                          // text: the first wrong password shows attempt 1.
                          ++failed_;
                          setBusy(false);
                          setError(LockError::wrong);
                          break;
                      // An error is not a wrong guess, so failed_ stays and the next wait does not
                      // grow.
                      case UnlockResult::Kind::error:
                          setBusy(false);
                          setError(LockError::corrupted, result.message);
                          break;
                  }
                  field_->clear();
                  // Works only after setBusy(false), since a disabled field cannot take the focus.
                  field_->setFocus(Qt::OtherFocusReason);
              })
        .onFailed(this, [this](const std::exception& e) {
            setBusy(false);
            setError(LockError::corrupted, varnel::errorText(e));
            field_->clear();
            field_->setFocus(Qt::OtherFocusReason);
        });
}

// The button is not disabled but loses its callback while busy; the field and the eye are
// disabled.
void LockScreen::setBusy(bool busy) {
    busy_ = busy;
    field_->setEnabled(!busy);
    eye_->setEnabled(!busy);
    button_->setOnPressed(busy ? std::function<void()>() : [this] { submit(); });
}

// Leaving out the message empties errorMessage_, so the text of an earlier error does not linger.
void LockScreen::setError(LockError error, const QString& message) {
    errorKind_ = error;
    errorMessage_ = message;
    retranslate();
}

void LockScreen::setObscure(bool obscure) {
    obscure_ = obscure;
    field_->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
    // The open eye shows the text, the crossed-out one hides it again.
    eye_->setIcon(lockScreenIcon(obscure ? MaterialIcons::visibility : MaterialIcons::visibilityOff));
    retranslate();
}

void LockScreen::retranslate() {
    const auto tr = [this](const char* en, const char* ru) {
        return KitPainter::text(this, QString::fromUtf8(en), QString::fromUtf8(ru));
    };
    title_->setText(tr("Unlock", "Разблокировка"));
    text_->setText(tr("Enter your master password to access encrypted data.",
                      "Введите мастер-пароль для доступа к зашифрованным данным."));
    caption_->setText(tr("Password", "Пароль"));
    field_->setAccessibleName(caption_->text());
    eye_->setText(obscure_ ? tr("Show password", "Показать пароль") : tr("Hide password", "Скрыть пароль"));
    button_->setLabel(tr("Unlock", "Разблокировать"));
    QString error;
    switch (errorKind_) {
        case LockError::none: break;
        case LockError::empty: error = tr("Enter password", "Введите пароль"); break;
        case LockError::wrong:
            error = tr("Wrong password (attempt %1)", "Неверный пароль (попытка %1)").arg(failed_);
            break;
        // Serves both an error result and a caught exception; the message is appended as it came,
        // only the prefix is translated.
        case LockError::corrupted:
            error = tr("Master password config is corrupted: ", "Конфиг master password повреждён: ") + errorMessage_;
            break;
    }
    // An empty text also hides the label, which errorText() reads as no error.
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
}

void LockScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void LockScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A shown error keeps its kind, count and message and only changes its language.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retranslate();
}

void LockScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done on each show, so typing can start without a click.
    field_->setFocus(Qt::OtherFocusReason);
}

}  // namespace varnel
