/*
 * Opens a dialog that reports whether the input devices can be read and offers the shell command
 * that grants access. show() hands a builder to showDsDialog and does not wait for an answer; the
 * builder makes the content widget, starts the access check and lets its result replace the first
 * status text. statusText() and command() supply wording and touch no widget. The Copy handler
 * leaves the dialog open, while Close ends it with an empty value.
 */
#include "screens/home/HotkeyAccessDialog.h"

#include "core/UncaughtErrors.h"
#include "platform/linux/LinuxInputAccess.h"
#include "screens/home/FlatTextButton.h"
#include "screens/home/HomeDialogParts.h"
#include "screens/home/HomeIcons.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/kit/SnackBarHost.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace varnel {

QString HotkeyAccessDialog::statusText(InputAccessStatus status, bool ru) {
    switch (status) {
    case InputAccessStatus::ok:
        return ru ? QStringLiteral("Доступ к устройствам ввода есть.") : QStringLiteral("Input devices are readable.");
    case InputAccessStatus::reloginPending:
        return ru ? QStringLiteral("Вы уже в группе input — осталось войти в систему заново.")
                  : QStringLiteral("You are in the input group — log in again to use it.");
    case InputAccessStatus::needsInputGroup:
        return ru ? QStringLiteral("Ваш пользователь не состоит в группе input.")
                  : QStringLiteral("Your user is not in the input group.");
    case InputAccessStatus::unavailable:
        return ru ? QStringLiteral("Устройство /dev/uinput недоступно.") : QStringLiteral("The /dev/uinput device is unavailable.");
    }
    // Reached only by a value outside the four cases, which gives an empty text. Without a default
    // label the compiler can warn when an enumerator is added.
    return {};
}

// The -a matters: usermod -G alone would replace the user's other supplementary groups. The shell
// expands $USER before sudo runs, so it still names the user who typed the command and not root.
QString HotkeyAccessDialog::command(const QString& userName) {
    return QStringLiteral("sudo usermod -aG input ") + (userName.isEmpty() ? QStringLiteral("$USER") : userName);
}

void HotkeyAccessDialog::show(QWidget* context, std::shared_ptr<LinuxInputAccess> access) {
    const bool ru = KitPainter::isRussian(context);
    // The Copy handler may run after the context widget is gone, so it holds a guarded pointer and
    // tests it before use.
    QPointer<QWidget> where(context);
    UncaughtErrors::detach(showDsDialog(
        context,
        [ru, access, where](const DsDialogClose& close) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("hotkey-access-dialog"));
            auto* lifetime = new ControlLifetime(content);
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(24, 24, 24, 20);
            column->setSpacing(12);
            column->addWidget(homeDialogTitle(
                ru ? QStringLiteral("Разрешите глобальные горячие клавиши") : QStringLiteral("Allow global hotkeys"), content));
            auto* status = homeDialogText(ru ? QStringLiteral("Проверка…") : QStringLiteral("Checking…"), content);
            // Replaces the name homeDialogText gave, so this label can be told from the dialog's
            // other grey text.
            status->setObjectName(QStringLiteral("hotkey-access-status"));
            column->addWidget(status);
            // The callback writes through a plain pointer to status, so it must not run once
            // content is gone; lifetime is a child of content and ends with it.
            lifetime->whenDone(access->check(), [status, ru](InputAccessStatus s) { status->setText(statusText(s, ru)); });

            auto* commandRow = new QHBoxLayout;
            const QString text = command(access->userName());
            auto* commandLabel = new QLabel(text, content);
            commandLabel->setObjectName(QStringLiteral("hotkey-access-command"));
            commandLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
            commandLabel->setStyleSheet(QStringLiteral(
                "color: white; font-family: 'DejaVu Sans Mono'; font-size: 13px; background: rgba(255,255,255,0.06);"
                " border-radius: 8px; padding: 8px 10px;"));
            commandRow->addWidget(commandLabel, 1);
            // Copies the same string the label shows. The clipboard is filled before the context
            // is tested, so copying works even when there is no snack bar host to confirm it.
            auto* copy = new FlatTextButton(ru ? QStringLiteral("Копировать") : QStringLiteral("Copy"), [text, where, ru] {
                QGuiApplication::clipboard()->setText(text);
                if (where) {
                    if (SnackBarHost* host = SnackBarHost::of(where))
                        host->showMessage(ru ? QStringLiteral("Скопировано") : QStringLiteral("Copied"),
                                          SnackBarHost::kConfirmationMs);
                }
            }, HomeIcons::contentCopy, content);
            copy->setObjectName(QStringLiteral("hotkey-access-copy"));
            commandRow->addWidget(copy);
            column->addLayout(commandRow);
            column->addWidget(homeDialogText(ru ? QStringLiteral("Изменение вступит в силу после повторного входа в систему.")
                                                : QStringLiteral("Log out and back in for it to take effect."),
                                             content));
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            // The handler needs its own copy of close: the click comes after the builder has
            // returned, when its reference parameter is no longer usable.
            auto* done = new SecondaryPillButton(ru ? QStringLiteral("Закрыть") : QStringLiteral("Close"),
                                                 [close] { close(QVariant()); }, std::nullopt, content);
            done->setObjectName(QStringLiteral("hotkey-access-close"));
            buttons->addWidget(done);
            column->addLayout(buttons);
            return content;
        },
        kMaxWidth));
}

}  // namespace varnel
