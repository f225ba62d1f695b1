#pragma once

#include "OverlayPanel.h"
#include "PasteWork.h"
#include "TargetApp.h"
#include "TargetTracker.h"
#include "screens/MainWindow.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class PermissionsHandler;

// The shell's state around App's one main window: the two channels, the
// recording pill, the target application and its tracking, the character
// count of the last paste. App's start-up creates the window and hands it
// over (attachWindow); the shell makes none. Main loop only.
class MainWindowShell : public QObject {
    Q_OBJECT
public:
    struct Options {
        TargetTracker::Options tracker;
        // Makes the pill on first use (the logging stand-in when empty).
        std::function<std::unique_ptr<OverlayPanel>()> makePanel;
        std::shared_ptr<PasteWork> paste;  // ShellPasteWork when empty
    };

    MainWindowShell();
    explicit MainWindowShell(Options options);
    ~MainWindowShell() override;

    // QGuiApplication::desktopFileName(), or "com.varnel.app" when empty.
    static QString applicationId();
    // Names both channels (application id + "/window", "/permissions"),
    // installs the permissions handler on one and the window dispatcher on
    // the other.
    void openChannels(PermissionsHandler& permissions);

    void attachWindow(MainWindow* window);
    MainWindow* window() const { return window_.data(); }

    const std::optional<QString>& windowChannel() const { return windowChannel_; }
    const std::optional<QString>& permissionsChannel() const { return permissionsChannel_; }
    void setWindowChannel(std::optional<QString> name) { windowChannel_ = std::move(name); }
    // A call to App on the window channel, not awaited; false without a channel.
    bool sendToApp(const QString& method);

    // The work of showRecordingOverlay and hideRecordingOverlay.
    void showRecordingOverlay(const QString& mode);
    void hideRecordingOverlay();

    void startActiveAppTracking();
    void stopActiveAppTracking();
    bool isTracking() const { return static_cast<bool>(activeAppObserver_); }

    OverlayPanel* getOrCreateOverlayPanel();
    OverlayPanel* overlayPanel() const { return overlayPanel_.get(); }

    const std::optional<TargetApp>& capturedApp() const { return capturedApp_; }
    int lastPhase1CharCount() const { return lastPhase1CharCount_; }
    void setLastPhase1CharCount(int count) { lastPhase1CharCount_ = count; }
    PasteWork& paste() { return *paste_; }

    bool isOwnApp(const std::optional<TargetApp>& app);
    // The X11 side, opened on first use; null-safe to ask when unavailable.
    TargetTracker& tracker();

    // Minimises a visible main window; true when it did.
    bool miniaturizeMainWindow();
    // Restores an iconified main window, activates a visible one, leaves one
    // hidden to the tray hidden.
    void deminiaturizeMainWindow();

    // The window-channel hints on the main window.
    void applyWindowTypeHint(const QString& hint);
    void applyDecorated(bool decorated);
    void applyMinimumSize(double width, double height);
    bool onAllDesktops() const { return onAllDesktops_; }
    // The display has XTEST, which the paste keys need.
    bool checkAccessibilityPermission();

    // Premultiplied RGBA bytes as an image; null when the sizes disagree.
    static QImage imageFromRGBA(const QByteArray& rgba, int width, int height);
    // User-perceived characters (extended grapheme clusters).
    static int characterCount(const QString& text);

Q_SIGNALS:
    // App's main window accepted a close (App did not turn it into a hide).
    void mainWindowClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onActiveWindowChanged();

    Options options_;
    // The main window's fields.
    std::unique_ptr<OverlayPanel> overlayPanel_;
    std::optional<QString> windowChannel_;
    std::optional<QString> permissionsChannel_;
    std::optional<TargetApp> capturedApp_;
    // The user was in another application when the pill came up: hiding it
    // without a paste leaves the focus there.
    bool targetWasForeign_ = false;
    int lastPhase1CharCount_ = 0;
    QMetaObject::Connection activeAppObserver_;

    QPointer<MainWindow> window_;
    std::unique_ptr<TargetTracker> tracker_;
    std::shared_ptr<PasteWork> paste_;
    bool onAllDesktops_ = false;
};

}  // namespace varnel
