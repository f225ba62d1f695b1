/*
 * Draws the card that turns the master password on or off and changes it. The switch and the
 * change button call startEnable(), startDisable() or startChange(); each gives runBusy() a
 * coroutine from MasterPasswordSectionFlows, and runBusy() shows a ring until its future ends and
 * then puts the returned text in a snack bar. The flows ask for passwords in dialogs and pass them
 * to migration_. What the card shows is read back by refresh() from the two services and busy_,
 * whether a flow ended, a service signalled a change or the language changed.
 */
#include "storage/security/screens/MasterPasswordSection.h"

#include "core/Errors.h"
#include "core/ServiceLocator.h"
#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "screens/UiClock.h"
#include "screens/kit/DsSwitch.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/kit/SnackBarHost.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/screens/PasswordDialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace varnel {

namespace {
// The literals are decoded as UTF-8 because the Russian ones lie outside ASCII.
QString sectionText(const QWidget* w, const char* en, const char* ru) {
    return KitPainter::text(w, QString::fromUtf8(en), QString::fromUtf8(ru));
}
}  // namespace

// The three flows: their dialogs, their call and the message of each
// result; an empty message is a cancelled dialog (nothing called).
struct MasterPasswordSectionFlows {
    // self is taken by value, so it is copied into the coroutine's frame and outlives the lambda
    // that started the flow. The section may be deleted while a dialog or the migration is
    // pending, which sets the QPointer to null; hence the test after each co_await, before self is
    // used again.
    static CoResult<QString> enable(QPointer<MasterPasswordSection> self) {
        const std::optional<QString> password = co_await askPassword(
            self,
            sectionText(self, "Once enabled, you'll need to enter a password to access history and the dictionary every time the app starts.",
                        "После включения для доступа к истории и словарю нужно будет вводить пароль при каждом запуске приложения."),
            sectionText(self, "Enable master password", "Включить мастер-пароль"), true);
        // The empty text shows no message, but runBusy() still gives the controls back.
        if (!self || !password) co_return QString();
        const SetupResult r = co_await self->migration_->enable(*password);
        if (!self) co_return QString();
        // The reason or error text in r.message is appended as it came; only the words before it
        // are translated.
        switch (r.kind) {
            case SetupResult::Kind::success:
                co_return sectionText(self, "Master password enabled. Data re-encrypted.", "Мастер-пароль включён. Данные перешифрованы.");
            case SetupResult::Kind::alreadyEnabled:
                co_return sectionText(self, "Master password is already enabled", "Мастер-пароль уже включён");
            case SetupResult::Kind::weakPassword:
                co_return sectionText(self, "Weak password: ", "Слабый пароль: ") + r.message;
            case SetupResult::Kind::error: co_return sectionText(self, "Error: ", "Ошибка: ") + r.message;
        }
        // Reached only if kind holds a value outside its enumerators.
        co_return QString();
    }

    // Runs like enable(), but the answer is an UnlockResult: a wrong current password is an
    // ordinary result with its own message, not an exception.
    static CoResult<QString> disable(QPointer<MasterPasswordSection> self) {
        const std::optional<QString> password = co_await askPassword(
            self,
            sectionText(self, "Enter your current password. After disabling, data will be re-encrypted with the machine key (pre-#42 mode).",
                        "Введите текущий пароль. После отключения данные будут перешифрованы на machine-key (pre-#42 режим)."),
            sectionText(self, "Disable master password", "Отключить мастер-пароль"));
        if (!self || !password) co_return QString();
        const UnlockResult r = co_await self->migration_->disable(*password);
        if (!self) co_return QString();
        co_return unlockMessage(self, r, sectionText(self, "Master password disabled", "Мастер-пароль отключён"));
    }

    // The current password is asked for first but goes to migration_ only together with the new
    // one, so a wrong one is reported after both dialogs. Cancelling either dialog ends the flow
    // before migration_ is called.
    static CoResult<QString> change(QPointer<MasterPasswordSection> self) {
        const std::optional<QString> current = co_await askPassword(
            self, sectionText(self, "Enter your current master password to confirm.", "Введите текущий мастер-пароль для подтверждения."),
            sectionText(self, "Current password", "Текущий пароль"));
        if (!self || !current) co_return QString();
        // The trailing true goes with a password being chosen, here and in enable(); the dialogs
        // for an existing password leave it out.
        const std::optional<QString> fresh = co_await askPassword(
            self, sectionText(self, "At least 8 characters.", "Минимум 8 символов."),
            sectionText(self, "New password", "Новый пароль"), true);
        if (!self || !fresh) co_return QString();
        // The new password comes first and the current one second. Both are QString, so the
        // compiler would accept them swapped.
        const UnlockResult r = co_await self->migration_->changePassword(*fresh, *current);
        if (!self) co_return QString();
        co_return unlockMessage(self, r, sectionText(self, "Password updated", "Пароль обновлён"));
    }

    // Shared by disable() and change(), which differ only in their success text; the caller passes
    // it already translated.
    static QString unlockMessage(const QWidget* w, const UnlockResult& r, const QString& success) {
        switch (r.kind) {
            case UnlockResult::Kind::success: return success;
            case UnlockResult::Kind::wrongPassword: return sectionText(w, "Wrong password", "Неверный пароль");
            case UnlockResult::Kind::error: return sectionText(w, "Error: ", "Ошибка: ") + r.message;
        }
        return QString();
    }
};

namespace {
template <typename T>
std::shared_ptr<T> sectionService() {
    return ServiceLocator::get<T>();
}
}  // namespace

// The services are looked up while the section is being built, so ServiceLocator must be able to
// give them by then. The other constructor takes them and the clock from its caller.
MasterPasswordSection::MasterPasswordSection(QWidget* parent)
    : MasterPasswordSection(sectionService<MasterPasswordService>(), sectionService<MasterPasswordMigrationService>(),
                            UiClock::system(), parent) {}

// Both service pointers are dereferenced here and in refresh(), so neither may be null.
MasterPasswordSection::MasterPasswordSection(std::shared_ptr<MasterPasswordService> masterPassword,
                                             std::shared_ptr<MasterPasswordMigrationService> migration, UiClock& clock,
                                             QWidget* parent)
    : QWidget(parent), masterPassword_(std::move(masterPassword)), migration_(std::move(migration)), clock_(clock) {
    setObjectName(QStringLiteral("master-password-section"));
    // As tall as its contents at its width, never stretched.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(12);

    fatal_ = new QWidget(this);
    fatal_->setObjectName(QStringLiteral("master-password-fatal"));
    // The selector uses the object name, so the tint and border do not spread to the labels
    // inside. Renaming the object without the selector would lose the style.
    fatal_->setStyleSheet(QStringLiteral("#master-password-fatal { background: rgba(255, 69, 58, 0.14); border: 1px solid "
                                         "rgba(255, 69, 58, 0.45); border-radius: 12px; }"));
    auto* fatalRow = new QHBoxLayout(fatal_);
    fatalRow->setContentsMargins(12, 10, 12, 10);
    fatalRow->setSpacing(10);
    auto* warning = new QLabel(fatal_);
    warning->setPixmap(MaterialIcons::pixmap(MaterialIcons::warning, 20, kit::danger(), 2.0));
    warning->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    fatalRow->addWidget(warning, 0, Qt::AlignTop);
    fatalText_ = new QLabel(fatal_);
    fatalText_->setObjectName(QStringLiteral("master-password-fatal-text"));
    fatalText_->setWordWrap(true);
    fatalText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fatalText_->setStyleSheet(QStringLiteral("color: #FFB4AE; font-size: 13px; background: transparent; border: none;"));
    fatalRow->addWidget(fatalText_, 1);
    column->addWidget(fatal_);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    lockIcon_ = new QLabel(this);
    lockIcon_->setObjectName(QStringLiteral("master-password-lock"));
    lockIcon_->setFixedSize(20, 20);
    header->addWidget(lockIcon_);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("master-password-title"));
    title_->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 600; background: transparent;"));
    header->addWidget(title_, 1);
    switchSlot_ = new QStackedWidget(this);
    // The fixed size keeps the header from shifting when the ring takes the switch's place.
    switchSlot_->setFixedSize(56, 36);
    // The callback only starts a flow. The position that lasts is the one refresh() sets from
    // isOn().
    switch_ = new DsSwitch(false, [this](bool wanted) {
        if (wanted) startEnable();
        else startDisable();
    }, switchSlot_);
    switch_->setObjectName(QStringLiteral("master-password-switch"));
    // The switch is page 0 and the ring page 1; refresh() selects them by number, so the order of
    // the two addWidget() calls matters.
    switchSlot_->addWidget(switch_);
    auto* ringHolder = new QWidget(switchSlot_);
    auto* ringRow = new QHBoxLayout(ringHolder);
    ringRow->setContentsMargins(0, 0, 0, 0);
    ring_ = new ProgressRing(16, ringHolder);
    ring_->setClock(clock_);
    ring_->setColor(kit::lightAccent());
    ringRow->addWidget(ring_, 0, Qt::AlignCenter);
    switchSlot_->addWidget(ringHolder);
    header->addWidget(switchSlot_);
    column->addLayout(header);

    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("master-password-description"));
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description_->setStyleSheet(QStringLiteral("color: #9CA3AF; font-size: 13px; background: transparent;"));
    column->addWidget(description_);
    change_ = new SecondaryPillButton(QString(), [this] { startChange(); }, MaterialIcons::key, this);
    change_->setObjectName(QStringLiteral("master-password-change"));
    column->addWidget(change_, 0, Qt::AlignLeft);

    // Changes made outside this card reach it through these signals. One that arrives in the
    // middle of a flow updates the state while busy_ keeps the ring in place.
    connect(masterPassword_.get(), &MasterPasswordService::changed, this, &MasterPasswordSection::refresh);
    connect(migration_.get(), &MasterPasswordMigrationService::changed, this, &MasterPasswordSection::refresh);
    refresh();
}

// Every state other than disabled counts as on, so a state added to the enum later would too.
bool MasterPasswordSection::isOn() const { return masterPassword_->state() != MasterPasswordState::disabled; }

void MasterPasswordSection::startEnable() {
    // Two flows at once would share busy_, and the first to end would give the controls back while
    // the other still ran.
    if (busy_) return;
    runBusy([self = QPointer(this)] { return MasterPasswordSectionFlows::enable(self).future(); });
}

void MasterPasswordSection::startDisable() {
    if (busy_) return;
    runBusy([self = QPointer(this)] { return MasterPasswordSectionFlows::disable(self).future(); });
}

void MasterPasswordSection::startChange() {
    if (busy_) return;
    runBusy([self = QPointer(this)] { return MasterPasswordSectionFlows::change(self).future(); });
}

// Takes a function rather than a ready future, so that busy_ is set and the ring shown before the
// flow opens its first dialog.
void MasterPasswordSection::runBusy(std::function<QFuture<QString>()> flow) {
    busy_ = true;
    refresh();
    QFuture<QString> running;
    try {
        running = flow();
    } catch (const std::exception& e) {
        // An exception thrown while starting becomes a failed future, so it ends in the same
        // onFailed() handler as a later one and busy_ is cleared there.
        running = QtFuture::makeExceptionalFuture<QString>(std::current_exception());
    }
    // With the section as context the handlers run in its thread and are dropped if it is
    // destroyed. Each must clear busy_ before refresh(), or the ring would stay.
    running
        .then(this,
              [this](const QString& message) {
                  if (!message.isEmpty()) showMessage(message);
                  busy_ = false;
                  refresh();
              })
        .onFailed(this, [this](const std::exception& e) {
            showMessage(sectionText(this, "Error: ", "Ошибка: ") + errorText(e));
            busy_ = false;
            refresh();
        });
}

void MasterPasswordSection::showMessage(const QString& text) {
    // If no host is found for the section, the text is dropped.
    if (auto* host = SnackBarHost::of(this)) host->showMessage(text, kMessageMs);
}

// Rebuilds the card from the current state and not from what triggered the call, so it can be
// repeated freely. It needs the constructor's widgets, which is why the constructor calls it last.
void MasterPasswordSection::refresh() {
    const bool on = isOn();
    const MigrationFatalState fatal = migration_->fatalState();
    // At none the box is only hidden; a text set earlier may stay in it unseen.
    fatal_->setVisible(fatal != MigrationFatalState::none);
    if (fatal == MigrationFatalState::keySwitchedButConfigNotWritten) {
        fatalText_->setText(sectionText(
            this,
            "Master password migration did not finish: the encryption key was switched but the config wasn't saved. Restart the app — a recovery screen will appear on startup.",
            "Миграция мастер-пароля не завершилась: ключ шифрования переключён, но конфиг не сохранён. Перезапустите приложение — при запуске будет показан экран восстановления."));
    } else if (fatal == MigrationFatalState::encryptionInconsistent) {
        fatalText_->setText(sectionText(
            this, "An error occurred during migration. Data may be in an inconsistent state. Restart the app for the recovery screen.",
            "Во время миграции возникла ошибка. Данные могут быть в несогласованном состоянии. Перезапустите приложение для экрана восстановления."));
    }
    lockIcon_->setPixmap(MaterialIcons::pixmap(on ? MaterialIcons::lock : MaterialIcons::lockOpen, 20,
                                               on ? kit::lightAccent() : kit::secondaryText(), 2.0));
    title_->setText(sectionText(this, "Master password", "Мастер-пароль"));
    // Overrides the position a click may have left: after a cancelled enable isOn() is still
    // false, and the switch is set to off.
    switch_->setValue(on);
    switch_->setAccessibleName(title_->text());
    // The ring covers the whole flow, including the time its dialogs are open.
    switchSlot_->setCurrentIndex(busy_ ? 1 : 0);
    description_->setText(on ? sectionText(this, "Data is encrypted with a key derived from your password. The app will ask for it on startup.",
                                           "Данные зашифрованы ключом из вашего пароля. При старте приложение спросит пароль.")
                             : sectionText(this, "Data is protected by a machine key (hostname-based fallback / keyring). Enable a master password for extra protection.",
                                           "Данные защищены ключом этого компьютера (из связки ключей, без неё — по имени компьютера). Для доп. защиты включите мастер-пароль."));
    change_->setLabel(sectionText(this, "Change password", "Сменить пароль"));
    // There is a password to change only while the section is on; during a flow the button stays
    // in place but disabled.
    change_->setVisible(on);
    change_->setEnabled(!busy_);
}

void MasterPasswordSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kit::hairline(), 1));
    painter.setBrush(kit::surface());
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: at a width of 400 the path runs from 0.5 to 399.5 and the stroke covers 0 to 400.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

void MasterPasswordSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The texts were fixed at the last refresh(), so a new language needs another one; this also
    // renews the text of a visible fatal box.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) refresh();
}

}  // namespace varnel
