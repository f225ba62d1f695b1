#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace varnel {

class MainWindow;

// The tray icon with its small menu: start or stop recording, show the
// window, quit. A click on the icon brings the main window back; the context
// menu opens on a right-click. On Linux Qt serves the icon as a
// StatusNotifierItem when a watcher with a host is on the session bus at
// start, else in the X11 screen's XEmbed tray, and embeds it by itself when
// such a tray appears later; without any tray the icon stays pending.
// quit is the program's orderly exit: the teardown under a 5 s limit (more
// when a teardown step's own limit is longer: AppLifecycle::extraLimitMs),
// the icon removed, the window destroyed, status 0.
class TrayService : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuitTeardownLimitMs = 5000;

    explicit TrayService(QObject* parent = nullptr);
    ~TrayService() override;

    // Does nothing when already initialised. Succeeds without a tray host.
    QFuture<void> init();
    // The menu for the current recording flag and language, as the icon's
    // context menu.
    QFuture<void> rebuildMenu();
    // Only when initialised and the flag changed: stores it and rebuilds.
    QFuture<void> updateRecordingState(bool recording);
    // Restores a minimised main window, shows it and gives it the focus.
    QFuture<void> showWindow();
    // Ends the process; the future never completes.
    QFuture<void> quit();
    // When initialised: removes the icon and clears the flag.
    QFuture<void> destroy();

    bool isInitialised() const { return initialised_; }
    bool isRecording() const { return recording_; }
    // Whether a tray shows the icon now (a tray that appears later counts).
    static bool isTrayAvailable();
    QSystemTrayIcon* icon() const { return icon_.get(); }
    QMenu* menu() const { return menu_.get(); }
    // The texts of the menu's rows, separators as empty texts.
    QStringList menuTexts() const;
    QString iconPath() const;

    // Set by start-up.
    std::function<QString()> languageCode;
    std::function<void()> toggleRecording;
    std::function<QFuture<void>()> beforeQuit;
    std::function<QFuture<void>()> beforeShow;  // the overlay's before-show step
    std::function<MainWindow*()> window;
    std::function<void(int)> exit;  // empty: AppLifecycle::exitProcess
    int quitTeardownLimitMs = kQuitTeardownLimitMs;

private:
    bool russianMenu() const;
    void onActivated(int reason);

    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    bool initialised_ = false;
    bool recording_ = false;
};

}  // namespace varnel
