/*
 * Builds the screen shown for an interrupted migration and runs its three ways on: close, continue
 * and resume. The constructor lays out the widgets without their texts; retranslate() fills in the
 * texts and the error line, and refresh() sets what is enabled from busy_, confirmed_ and
 * continuing_. Handlers change that state through setBusy() and setResumeError() instead of
 * touching the buttons, so a language change or a new state can redraw from the fields at any
 * time. Resuming is a coroutine that can outlive the screen, so it holds the screen by a QPointer
 * and tests it after each wait.
 */
#include "storage/security/screens/MigrationErrorScreen.h"

#include "core/Errors.h"
#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "screens/UiClock.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/theme/AppTheme.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/screens/PasswordDialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel {

namespace {
// The same red is written as #FF453A and rgba(255, 69, 58, ...) in the style sheets below, since
// 0xFF, 0x45, 0x3A is 255, 69, 58. Change them together.
const QColor kMigrationRed(0xFF, 0x45, 0x3A);

// The literals hold Cyrillic text, so both are decoded as UTF-8 before KitPainter::text chooses
// between them for the widget w.
QString migrationText(const QWidget* w, const char* en, const char* ru) {
    return KitPainter::text(w, QString::fromUtf8(en), QString::fromUtf8(ru));
}

// Plain text format matters because the explanation shows marker fields and the error line shows
// failure messages; with Qt's automatic detection, markup in them would be rendered instead of
// shown as written. The css argument must end with a semicolon, as another declaration is appended
// to it.
QLabel* migrationLabel(const QString& objectName, const QString& css, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(css + QStringLiteral(" background: transparent;"));
    return label;
}
// The filled dark-red pill; with the ring, room for it at the left.
QString migrationContinueStyle(bool ring) {
    // The left padding follows from where the ring is put: it starts at x = 24 and is 18 wide, so
    // it ends at 42, and a padding of 50 leaves 8 px before the text. Without the ring both sides
    // have 24.
    return QStringLiteral(
               "QPushButton { background: #8E1B14; color: white; border: none; border-radius: 24px; padding: 0 24px 0 %1px;"
               " font-size: 15px; font-weight: 600; }"
               "QPushButton:hover { background: #A3241B; }"
               "QPushButton:disabled { background: rgba(142, 27, 20, 0.45); color: rgba(255, 255, 255, 0.45); }")
        .arg(ring ? 50 : 24);
}
}  // namespace

// The resume: the scenario's passwords, then the move's end. Everything
// after a wait first checks that the screen is still there.
struct MigrationErrorResumeFlow {
    // The QPointer is taken by value, so it lives in the coroutine's frame and turns null when the
    // screen is destroyed. The scenario decides what is asked: setup only the new password,
    // disable only the current one, change the current one and then the new one. A password that
    // is not asked for goes to resume() as an empty string.
    static CoTask run(QPointer<MigrationErrorScreen> self) {
        const std::optional<MigrationScenario> scenario = enumFromName<MigrationScenario>(self->info_.scenario);
        if (!scenario) co_return;
        // Set before the first wait, so that a second click during the dialogs stops at the guard
        // in resumeMigration(). The error of an earlier attempt is cleared at the same time.
        self->setBusy(true);
        self->setResumeError(MigrationErrorScreen::ResumeError::none);
        QString newPassword, currentPassword;
        // All four texts are fetched here, while the screen is sure to exist; after a wait self
        // may be null.
        const QString currentTitle = migrationText(self, "Current password", "Текущий пароль");
        const QString currentMessage = migrationText(self, "Enter your current master password to confirm.",
                                                     "Введите текущий мастер-пароль для подтверждения.");
        const QString newTitle = migrationText(self, "New password", "Новый пароль");
        const QString newMessage = migrationText(self, "Enter the password the interrupted migration was setting.",
                                                 "Введите пароль, который устанавливала прерванная миграция.");
        if (*scenario == MigrationScenario::change || *scenario == MigrationScenario::disable) {
            const std::optional<QString> current = co_await askPassword(self, currentMessage, currentTitle);
            if (!self) co_return;
            // A cancelled dialog ends the attempt without a message: the screen is usable again
            // and resume() has not been called.
            if (!current) {
                self->setBusy(false);
                co_return;
            }
            currentPassword = *current;
        }
        // For a change this is the second question, so cancelling here also drops the current
        // password already typed.
        if (*scenario == MigrationScenario::setup || *scenario == MigrationScenario::change) {
            const std::optional<QString> fresh = co_await askPassword(self, newMessage, newTitle);
            if (!self) co_return;
            if (!fresh) {
                self->setBusy(false);
                co_return;
            }
            newPassword = *fresh;
        }
        UnlockResult result = UnlockResult::success();
        QString failure;
        try {
            result = co_await self->migration_->resume(newPassword, currentPassword);
        } catch (const std::exception& e) {
            // Only the text is kept here. The screen may have gone during the wait, so it is not
            // touched until self has been tested below.
            failure = errorText(e);
        }
        if (!self) co_return;
        if (!failure.isEmpty()) {
            self->setBusy(false);
            self->setResumeError(MigrationErrorScreen::ResumeError::failed, failure);
            co_return;
        }
        switch (result.kind) {
            case UnlockResult::Kind::success:
                // Busy until start-up puts the next screen in place.
                if (auto resumed = std::exchange(self->actions_.onResumed, nullptr)) resumed();
                // Nothing may use self after the callback, which can replace this screen. The
                // callback was moved out of actions_ first, so it runs at most once and stays
                // alive in a local even if the screen is destroyed inside it.
                co_return;
            case UnlockResult::Kind::wrongPassword:
                // Busy is cleared so that the user can press resume again; the next attempt asks
                // for the passwords anew.
                self->setBusy(false);
                self->setResumeError(MigrationErrorScreen::ResumeError::wrongPassword);
                co_return;
            case UnlockResult::Kind::error:
                self->setBusy(false);
                self->setResumeError(MigrationErrorScreen::ResumeError::failed, result.message);
                co_return;
        }
    }
};

MigrationErrorScreen::MigrationErrorScreen(MigrationMarkerInfo info, std::shared_ptr<MasterPasswordMigrationService> migration,
                                           Actions actions, UiClock& clock, QWidget* parent)
    : QWidget(parent), info_(std::move(info)), migration_(std::move(migration)), actions_(std::move(actions)), clock_(clock) {
    setObjectName(QStringLiteral("migration-error-screen"));
    // The dark theme with its colour scheme built from red.
    const AppTheme theme = buildDarkTheme();
    theme.installOn(this);
    // The palette is read after the theme is installed, so the copy differs from what is then in
    // force only in the two roles set to red.
    QPalette red = palette();
    red.setColor(QPalette::Highlight, kMigrationRed);
    red.setColor(QPalette::Link, kMigrationRed);
    setPalette(red);

    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("migration-error-form"));
    form->setMaximumWidth(560);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(0);
    auto* icon = new QLabel(form);
    icon->setObjectName(QStringLiteral("migration-error-icon"));
    icon->setPixmap(MaterialIcons::pixmap(MaterialIcons::error, 64, kMigrationRed, 2.0));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(16);
    title_ = migrationLabel(QStringLiteral("migration-error-title"),
                            QStringLiteral("color: white; font-size: 22px; font-weight: 600;"), form);
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    column->addSpacing(20);
    explanation_ = migrationLabel(QStringLiteral("migration-error-explanation"),
                                  QStringLiteral("color: #E5E7EB; font-size: 14px;"), form);
    column->addWidget(explanation_);
    column->addSpacing(20);
    optionsTitle_ = migrationLabel(QStringLiteral("migration-error-options-title"),
                                   QStringLiteral("color: white; font-size: 14px; font-weight: 600;"), form);
    column->addWidget(optionsTitle_);
    column->addSpacing(8);
    options_ = migrationLabel(QStringLiteral("migration-error-options"), QStringLiteral("color: #D1D5DB; font-size: 14px;"), form);
    column->addWidget(options_);
    column->addSpacing(20);
    // The box gets no text of its own because a QCheckBox does not wrap its label; the wrapping
    // text is a separate QLabel in the same row.
    confirm_ = new QCheckBox(form);
    confirm_->setObjectName(QStringLiteral("migration-error-confirm"));
    confirm_->setStyleSheet(QStringLiteral(
        "QCheckBox { color: white; font-size: 14px; spacing: 10px; background: transparent; }"
        "QCheckBox::indicator { width: 18px; height: 18px; border-radius: 4px; border: 2px solid rgba(255, 255, 255, 0.55); }"
        "QCheckBox::indicator:checked { background: #FF453A; border-color: #FF453A; }"
        "QCheckBox::indicator:disabled { border-color: rgba(255, 255, 255, 0.25); }"
        "QCheckBox::indicator:checked:disabled { background: rgba(255, 69, 58, 0.45); border-color: rgba(255, 69, 58, 0.1); }"
        "QCheckBox:focus { outline: none; }"));
    // toggled fires for a click on the box, for the keyboard and for the toggle() made in
    // eventFilter(), so confirmed_ follows the box whichever way it changes.
    connect(confirm_, &QCheckBox::toggled, this, [this](bool on) {
        confirmed_ = on;
        refresh();
    });
    // The box first, its label beside it, wrapping; a click on the label
    // ticks the box too.
    confirmLabel_ = migrationLabel(QStringLiteral("migration-error-confirm-label"), QStringLiteral("color: white; font-size: 14px;"), form);
    confirmLabel_->setCursor(Qt::PointingHandCursor);
    confirmLabel_->installEventFilter(this);
    auto* confirmRow = new QHBoxLayout;
    confirmRow->setSpacing(10);
    confirmRow->addWidget(confirm_, 0, Qt::AlignTop);
    confirmRow->addWidget(confirmLabel_, 1);
    column->addLayout(confirmRow);
    column->addSpacing(24);

    // The two ways of the row's ends; resuming stands under them at the
    // right (the three do not fit one line of 560 in Russian).
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // The buttons are created with empty labels; retranslate() at the end of the constructor gives
    // them their texts.
    close_ = new SecondaryPillButton(QString(), [this] { closeApp(); }, MaterialIcons::close, form);
    close_->setObjectName(QStringLiteral("migration-error-close"));
    row->addWidget(close_);
    row->addStretch(1);
    resume_ = new SecondaryPillButton(QString(), [this] { resumeMigration(); }, MaterialIcons::key, form);
    resume_->setObjectName(QStringLiteral("migration-error-resume"));
    continue_ = new QPushButton(form);
    continue_->setObjectName(QStringLiteral("migration-error-continue"));
    continue_->setCursor(Qt::PointingHandCursor);
    continue_->setIcon(QIcon(MaterialIcons::pixmap(MaterialIcons::warning, 18, Qt::white, 2.0)));
    continue_->setIconSize(QSize(18, 18));
    continue_->setMinimumHeight(48);
    connect(continue_, &QPushButton::clicked, this, &MigrationErrorScreen::continueAtRisk);
    // The ring is a child of the button and is placed by hand, outside any layout. At the button's
    // minimum height of 48 an 18 px ring is centred at y = (48 - 18) / 2 = 15.
    ring_ = new ProgressRing(18, continue_);
    ring_->setClock(clock_);
    ring_->move(24, 15);
    ring_->hide();
    row->addWidget(continue_);
    column->addLayout(row);
    column->addSpacing(8);
    auto* resumeRow = new QHBoxLayout;
    resumeRow->addStretch(1);
    resumeRow->addWidget(resume_);
    column->addLayout(resumeRow);
    column->addSpacing(12);
    error_ = migrationLabel(QStringLiteral("migration-error-resume-error"),
                            QStringLiteral("color: #FF453A; font-size: 13px;"), form);
    error_->hide();
    column->addWidget(error_);
    column->addStretch(1);

    auto* centring = new QWidget;
    centring->setObjectName(QStringLiteral("migration-error-centring"));
    // QScrollArea::setWidget turns on background filling for the widget it takes, which would
    // cover the colour painted by paintEvent(). The transparent rule prevents that, and the id
    // selector keeps the rule from reaching the children.
    centring->setStyleSheet(QStringLiteral("#migration-error-centring { background: transparent; }"));
    auto* centre = new QHBoxLayout(centring);
    centre->setContentsMargins(32, 16, 32, 16);
    centre->addStretch(1);
    // The stretch of 100 against 1 and 1 gives the form nearly the whole width until it reaches
    // its maximum of 560. In a window 1000 wide, 936 remain inside the margins, so the form takes
    // 560 and each side gets 188.
    centre->addWidget(form, 100);
    centre->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->setWidget(centring);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // Resume was created before Continue, so the default tab order would reach it first. These
    // calls put it last.
    setTabOrder(confirm_, close_);
    setTabOrder(close_, continue_);
    setTabOrder(continue_, resume_);
    // Both calls touch nearly all the widgets, so they must stay after the last one is created.
    retranslate();
    refresh();
}

// The flow parses the scenario in the same way, so a resume button that is enabled belongs to a
// marker the flow will accept.
bool MigrationErrorScreen::canResume(const MigrationMarkerInfo& info) {
    return enumFromName<MigrationScenario>(info.scenario).has_value();
}

// isHidden() tells whether the label itself was hidden, not whether it is on screen, so the
// message can be read even before the screen is shown.
QString MigrationErrorScreen::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

// The method is public, so it tests busy_ itself and does not rely on the disabled button.
void MigrationErrorScreen::closeApp() {
    if (busy_) return;
    if (actions_.onClose) actions_.onClose();
}

// Does nothing until the box is ticked, even when called directly. Busy is set before the
// acknowledgement starts, so a second call cannot start another one.
void MigrationErrorScreen::continueAtRisk() {
    if (!confirmed_ || busy_) return;
    setBusy(true, true);
    // Passing this as the context runs the continuation in the screen's thread and drops it if the
    // screen is destroyed first. onContinue is moved out before the call, so it runs at most once
    // and survives the screen's removal.
    migration_->acknowledgeCrash().then(this, [this] {
        if (auto next = std::exchange(actions_.onContinue, nullptr)) next();
    });
}

void MigrationErrorScreen::resumeMigration() {
    if (busy_ || !canResume(info_)) return;
    MigrationErrorResumeFlow::run(this);
}

void MigrationErrorScreen::setBusy(bool busy, bool continuing) {
    busy_ = busy;
    // The ring belongs to the continue path alone: resuming calls setBusy(true) and only disables
    // the controls, and setBusy(false) always ends continuing_ too.
    continuing_ = busy && continuing;
    refresh();
}

// The kind of error is stored, not the finished line, so that retranslate() can rebuild it in
// another language. The message is used only for ResumeError::failed and is shown untranslated
// after its prefix.
void MigrationErrorScreen::setResumeError(ResumeError error, const QString& message) {
    resumeError_ = error;
    resumeMessage_ = message;
    retranslate();
}

// Derives the state of the controls from the fields and can be repeated freely. With a known
// scenario, an unticked box and no work running, Close and Resume are enabled and Continue is not;
// ticking the box enables Continue, and busy disables all of them.
void MigrationErrorScreen::refresh() {
    confirm_->setEnabled(!busy_);
    confirmLabel_->setEnabled(!busy_);
    close_->setEnabled(!busy_);
    resume_->setEnabled(!busy_ && canResume(info_));
    continue_->setEnabled(confirmed_ && !busy_);
    // The ring stands where the warning icon was while continuing.
    ring_->setVisible(continuing_);
    continue_->setIcon(continuing_ ? QIcon() : QIcon(MaterialIcons::pixmap(MaterialIcons::warning, 18, Qt::white, 2.0)));
    continue_->setStyleSheet(migrationContinueStyle(continuing_));
}

void MigrationErrorScreen::retranslate() {
    const bool ru = KitPainter::isRussian(this);
    title_->setText(ru ? QStringLiteral("Ошибка миграции мастер-пароля") : QStringLiteral("Master password migration error"));
    if (ru) {
        explanation_->setText(QStringLiteral("Предыдущий запуск был прерван между стадиями перешифрования данных. "
                                             "Часть записей может быть зашифрована старым ключом, часть — новым.\n\n"
                                             "Сценарий: ") + info_.scenario + QStringLiteral("\nСтадия остановки: ") + info_.stage +
                              QStringLiteral("\nНачато: ") + info_.startedAt);
    } else {
        explanation_->setText(QStringLiteral("The previous run was interrupted between data re-encryption stages. "
                                             "Some records may be encrypted with the old key, some with the new one.\n\n"
                                             "Scenario: ") + info_.scenario + QStringLiteral("\nStopped at stage: ") + info_.stage +
                              QStringLiteral("\nStarted: ") + info_.startedAt);
    }
    optionsTitle_->setText(ru ? QStringLiteral("Варианты:") : QStringLiteral("Options:"));
    options_->setText(ru ? QStringLiteral("1. Закрыть приложение и восстановить данные вручную (из backup или из security_audit лога). "
                                          "Это рекомендуемый путь, если у вас есть важные транскрипции в истории.\n\n"
                                          "2. Подтвердить потенциальную потерю данных и продолжить. Нечитаемые записи останутся "
                                          "нечитаемыми, но приложение запустится с текущим master password.")
                         : QStringLiteral("1. Close the app and restore data manually (from a backup or the security_audit log). "
                                          "This is the recommended path if you have important transcriptions in history.\n\n"
                                          "2. Acknowledge the potential data loss and continue. Unreadable records will stay "
                                          "unreadable, but the app will start with the current master password."));
    confirmLabel_->setText(ru ? QStringLiteral("Я понимаю, что часть данных может быть потеряна, и подтверждаю продолжение")
                              : QStringLiteral("I understand some data may be lost, and I confirm I want to continue"));
    // The box has no text of its own, so a screen reader needs the label's text as its name.
    confirm_->setAccessibleName(confirmLabel_->text());
    close_->setLabel(ru ? QStringLiteral("Закрыть приложение") : QStringLiteral("Close app"));
    resume_->setLabel(ru ? QStringLiteral("Возобновить миграцию") : QStringLiteral("Resume migration"));
    continue_->setText(ru ? QStringLiteral("Продолжить с риском") : QStringLiteral("Continue at risk"));
    QString error;
    switch (resumeError_) {
        case ResumeError::none: break;
        case ResumeError::wrongPassword: error = ru ? QStringLiteral("Неверный пароль") : QStringLiteral("Wrong password"); break;
        case ResumeError::failed: error = (ru ? QStringLiteral("Ошибка: ") : QStringLiteral("Error: ")) + resumeMessage_; break;
    }
    error_->setText(error);
    // An empty text hides the label, which is also how errorText() comes to report no message.
    error_->setVisible(!error.isEmpty());
}

// The scroll area and its contents are transparent, so this fill is the background seen behind the
// whole form.
void MigrationErrorScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x12, 0x0C, 0x0C));
}

// Gives the separate label the behaviour of a check box's own text. The test of isEnabled() keeps
// the choice fixed while busy, and returning true ends the handling of the release.
bool MigrationErrorScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == confirmLabel_ && event->type() == QEvent::MouseButtonRelease && confirm_->isEnabled()) {
        confirm_->toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MigrationErrorScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // While busy the box is disabled and could not take the focus.
    if (!busy_) confirm_->setFocus(Qt::OtherFocusReason);
}

void MigrationErrorScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The test of the type also matters during construction: setPalette() can send a change event
    // before the labels exist, and retranslate() would then use unset pointers.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace varnel
