/*
 * Keeps a tray icon and its three-action menu in step with the recording flag, and turns clicks
 * into showing the window, toggling recording or leaving the program. init builds the icon, then
 * the menu; from then on updateRecordingState swaps in a fresh menu when the flag flips. The work
 * itself comes from callbacks such as window, toggleRecording and beforeQuit, read when an action
 * runs, so they may be set after construction. Showing and quitting are coroutines that may wait
 * for a callback's future before they finish.
 */
#include "app/TrayService.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/l10n/AppLocalizations.h"
#include "core/startup/AppLifecycle.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "screens/MainWindow.h"

#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace varnel {

using namespace Qt::StringLiterals;

TrayService::TrayService(QObject* parent) : QObject(parent) {}

// Defaulted here, where QMenu and QSystemTrayIcon are complete types; the header only
// forward-declares them, and unique_ptr cannot delete an incomplete type.
TrayService::~TrayService() = default;

bool TrayService::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QString TrayService::iconPath() const { return AppPaths::assetBaseDir() + u"icon_menubar.png"_s; }

QFuture<void> TrayService::init() {
    if (initialised_) return readyFuture();
    const QString path = iconPath();
    AppLog::debugPrint(u"[TrayService] Иконка: "_s + path);
    icon_ = std::make_unique<QSystemTrayIcon>(QIcon(path));
    // Several icons of one process are told apart by their identity.
    icon_->setObjectName(u"tray-"_s + QString::number(QDateTime::currentMSecsSinceEpoch()));
    // The icon has to exist by now: rebuildMenu attaches the menu only when icon_ is set.
    rebuildMenu();
    // A right-click opens the context menu through Qt itself (XEmbed and
    // StatusNotifierItem alike); a click shows the window.
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { onActivated(static_cast<int>(reason)); });
    icon_->show();
    if (!isTrayAvailable()) {
        AppLog::debugPrint(u"[TrayService] системный трей недоступен — иконка появится, когда он запустится"_s);
    }
    // Set even without a tray host; until this point updateRecordingState drops its calls and
    // stores nothing.
    initialised_ = true;
    AppLog::debugPrint(u"[TrayService] Трей инициализирован"_s);
    return readyFuture();
}

void TrayService::onActivated(int reason) {
    if (reason == QSystemTrayIcon::Trigger) UncaughtErrors::detach(showWindow());
}

// Falls back to Russian when there is no callback, the code is empty or the lookup throws a
// std::exception, so the menu can still be built.
bool TrayService::russianMenu() const {
    if (!languageCode) return true;
    try {
        const QString code = languageCode();
        if (code.isEmpty()) return true;
        return AppLocalizations::forLocale(code).isRussian();
    } catch (const std::exception&) {
        return true;
    }
}

QFuture<void> TrayService::rebuildMenu() {
    const bool ru = russianMenu();
    auto menu = std::make_unique<QMenu>();
    QAction* record = menu->addAction(recording_ ? (ru ? u"⏹ Остановить запись"_s : u"⏹ Stop recording"_s)
                                                 : (ru ? u"▶ Начать запись"_s : u"▶ Start recording"_s));
    connect(record, &QAction::triggered, this, [this] {
        if (toggleRecording) toggleRecording();
    });
    menu->addSeparator();
    QAction* show = menu->addAction(ru ? u"Показать"_s : u"Show"_s);
    connect(show, &QAction::triggered, this, [this] { UncaughtErrors::detach(showWindow()); });
    menu->addSeparator();
    QAction* quitAction = menu->addAction(ru ? u"Выход"_s : u"Quit"_s);
    connect(quitAction, &QAction::triggered, this, [this] { quit(); });
    // setContextMenu takes no ownership, so menu_ keeps the menu alive. Switching the icon over
    // first means it no longer points at the old menu when that one is retired.
    if (icon_) icon_->setContextMenu(menu.get());
    // The old menu may be the one whose action is running right now.
    if (menu_) menu_.release()->deleteLater();
    menu_ = std::move(menu);
    return readyFuture();
}

QStringList TrayService::menuTexts() const {
    QStringList texts;
    if (!menu_) return texts;
    // An idle English menu gives "▶ Start recording", "", "Show", "", "Quit".
    for (const QAction* a : menu_->actions()) texts << (a->isSeparator() ? QString() : a->text());
    return texts;
}

QFuture<void> TrayService::updateRecordingState(bool recording) {
    if (!initialised_ || recording == recording_) return readyFuture();
    recording_ = recording;
    rebuildMenu();
    AppLog::debugPrint(u"[TrayService] Меню обновлено: isRecording="_s + boolText(recording));
    return readyFuture();
}

QFuture<void> TrayService::showWindow() {
    // The service travels as a parameter, which the coroutine frame copies; a capture would die
    // with the temporary lambda. QPointer turns null if the service is destroyed during the wait.
    return [](QPointer<TrayService> self) -> CoTask {
        MainWindow* w = self && self->window ? self->window() : nullptr;
        const bool wasMinimized = w && w->isMinimized();
        AppLog::debugPrint(u"[FIX] tray show: wasMinimized="_s + boolText(wasMinimized));
        if (wasMinimized) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        if (self && self->beforeShow) {
            QFuture<void> before = self->beforeShow();
            co_await before;
        }
        // Asked for again because the window may have been deleted or replaced while beforeShow
        // was pending.
        w = self && self->window ? self->window() : nullptr;
        if (w) w->showAndFocus();
    }(QPointer<TrayService>(this));
}

QFuture<void> TrayService::destroy() {
    if (initialised_) {
        if (icon_) icon_->hide();
        // Only the icon is dropped; menu_ and recording_ stay, so a later init labels its menu
        // from the last stored flag.
        icon_.reset();
        initialised_ = false;
    }
    return readyFuture();
}

QFuture<void> TrayService::quit() {
    return [](TrayService* self) -> CoTask {
        if (self->beforeQuit) {
            QElapsedTimer watch;
            watch.start();
            try {
                // A step with a longer limit of its own (the stop of a
                // running dictation) is not cut short by the quit's.
                const int limitMs = self->quitTeardownLimitMs + AppLifecycle::instance().extraLimitMs();
                // With the default 5000 ms and an extra of 3000, the teardown gets 8000 ms.
                // Running over lands in the catch below, which only logs, so the exit goes ahead.
                QFuture<void> teardown = withTimeout(self->beforeQuit(), limitMs);
                co_await teardown;
                AppLog::debugPrint(u"[tray] onBeforeQuit: ресурсы освобождены за "_s + QString::number(watch.elapsed()) + u"мс"_s);
            } catch (...) {
                AppLog::debugPrint(u"[tray] onBeforeQuit ошибка/таймаут ("_s + QString::number(watch.elapsed()) + u"мс): "_s +
                      currentErrorText() + u" — продолжаем выход"_s);
            }
        }
        try {
            self->destroy();
            if (MainWindow* w = self->window ? self->window() : nullptr) {
                w->setHideOnClose(false);
                delete w;
            }
        } catch (...) {
            AppLog::debugPrint(u"[tray] destroy ошибка: "_s + currentErrorText() + u" — форсируем exit"_s);
        }
        (self->exit ? self->exit : std::function<void(int)>(&AppLifecycle::exitProcess))(0);
    }(this);
}

}  // namespace varnel
