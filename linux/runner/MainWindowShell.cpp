/*
 * Ties App's main window to the recording pill, the paste target and the platform channels.
 * showRecordingOverlay captures the front application, minimises the main window, shows the pill
 * and follows window changes; hideRecordingOverlay ends the tracking and decides whether the
 * window comes back. capturedApp_ is the target these steps share, and paste work reads it through
 * capturedApp. The window belongs to others and may vanish, so window_ is a guarded pointer that
 * is checked before use.
 */
#include "MainWindowShell.h"

#include "PillOverlayPanel.h"
#include "PasteEngine.h"
#include "ShellPasteWork.h"
#include "PermissionsHandler.h"
#include "WindowChannelDispatcher.h"
#include "core/AppLog.h"
#include "platform/MethodChannel.h"
#include "screens/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace varnel {

namespace {

QString describe(const std::optional<TargetApp>& app) {
    return app ? app->nameForLog() + QStringLiteral(" (") + app->classForLog() + u')' : QStringLiteral("nil (nil)");
}
}  // namespace

MainWindowShell::MainWindowShell() : MainWindowShell(Options()) {}

MainWindowShell::MainWindowShell(Options options) : options_(std::move(options)) {
    // With no paste option paste_ is a ShellPasteWork; the cast in openChannels relies on this.
    paste_ = options_.paste ? options_.paste : std::make_shared<ShellPasteWork>();
}

MainWindowShell::~MainWindowShell() = default;

QString MainWindowShell::applicationId() {
    const QString id = QGuiApplication::desktopFileName();
    return id.isEmpty() ? QStringLiteral("com.varnel.app") : id;
}

void MainWindowShell::openChannels(PermissionsHandler& permissions) {
    const QString id = applicationId();
    const QString windowName = id + QStringLiteral("/window");
    AppLog::debugPrint(QStringLiteral("[linux] Platform channel инициализирован: ") + windowName);
    windowChannel_ = windowName;
    const QString permissionsName = id + QStringLiteral("/permissions");
    AppLog::debugPrint(QStringLiteral("[permissions] Platform channel инициализирован: ") + permissionsName);
    permissionsChannel_ = permissionsName;
    // An empty paste option proves that paste_ holds a ShellPasteWork, so the static cast below
    // matches the real type.
    if (!options_.paste && PasteEngine::isWaylandSession()) {
        // A Wayland session's paste road is chosen at start-up: a portal's
        // consent comes now, not at the first paste, and the settings can
        // say which road serves.
        std::weak_ptr<PasteWork> weak = paste_;
        // prepare waits for the event loop, after the handlers below are installed. The weak
        // pointer does not keep the work alive: if it is gone by then, the cast yields null and
        // nothing runs.
        QTimer::singleShot(0, QCoreApplication::instance(), [weak] {
            if (auto work = std::static_pointer_cast<ShellPasteWork>(weak.lock())) work->prepare();
        });
    }
    permissions.install(permissionsName);
    WindowChannelDispatcher::install(windowName, this);
}

void MainWindowShell::attachWindow(MainWindow* window) {
    // Removing the filter first leaves exactly one when the same window is attached again. A null
    // argument only detaches.
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window) window->installEventFilter(this);
}

bool MainWindowShell::eventFilter(QObject* watched, QEvent* event) {
    // The order of the tests matters: a match with watched shows that window_ is not null before
    // hidesOnClose is called on it.
    if (event->type() == QEvent::Close && watched == window_.data() && !window_->hidesOnClose()) {
        // App keeps the window and hides it when it wants to; a close it
        // lets through is a request to end the program, handled once the
        // close itself has finished.
        QTimer::singleShot(0, this, [this] { Q_EMIT mainWindowClosed(); });
    }
    return QObject::eventFilter(watched, event);
}

bool MainWindowShell::sendToApp(const QString& method) {
    if (!windowChannel_) return false;
    MethodChannel::invokeFromPlatform(*windowChannel_, method);
    return true;
}

TargetTracker& MainWindowShell::tracker() {
    if (!tracker_) {
        // The tracker is kept even when no display is available, so the line about the missing
        // display is logged once and callers still get an object.
        tracker_ = std::make_unique<TargetTracker>(options_.tracker);
        if (!tracker_->isAvailable()) {
            AppLog::debugPrint(QStringLiteral("[linux] X11-дисплея нет — приложение для вставки не отслеживается"));
        }
    }
    return *tracker_;
}

bool MainWindowShell::isOwnApp(const std::optional<TargetApp>& app) {
    return app && tracker().isOwn(*app);
}

void MainWindowShell::showRecordingOverlay(const QString& mode) {
    TargetTracker& x = tracker();
    // Must be read before the main window is minimised below, since minimising can move the focus
    // to another window.
    const auto front = x.activeWindow();
    capturedApp_ = front ? std::optional<TargetApp>(front->app) : std::nullopt;
    AppLog::debugPrint(QStringLiteral("[overlay-channel] Захвачено приложение: ") + describe(capturedApp_));
    // Decided before the fallback replaces capturedApp_. If our own window is in front and an
    // editor lies behind it, the editor becomes the target but the flag stays false, so hiding the
    // pill brings the main window back.
    targetWasForeign_ = capturedApp_ && !isOwnApp(capturedApp_);
    if (isOwnApp(capturedApp_)) {
        // When no other regular window exists, our own application stays the captured one.
        if (auto other = x.topmostOtherRegular()) {
            capturedApp_ = other->app;
            AppLog::debugPrint(QStringLiteral("[overlay-channel] Frontmost — мы сами, fallback: ") + describe(capturedApp_));
        }
    }
    if (miniaturizeMainWindow()) AppLog::debugPrint(QStringLiteral("[overlay-channel] Главное окно свёрнуто (miniaturize)"));
    getOrCreateOverlayPanel()->showOverlay(mode, capturedApp_);
    startActiveAppTracking();
}

void MainWindowShell::hideRecordingOverlay() {
    stopActiveAppTracking();
    if (overlayPanel_) overlayPanel_->hideOverlay();
    if (targetWasForeign_) {
        // Nothing was pasted (an empty dictation, a cancel): the user goes on
        // typing where they were, so the main window stays down, as after a
        // paste, and takes no focus.
        AppLog::debugPrint(QStringLiteral("[overlay-channel] Главное окно не восстанавливаем: фокус остаётся у ") +
                           describe(capturedApp_));
        return;
    }
    // Reached when the recording began in our own window or with no active window known.
    deminiaturizeMainWindow();
    AppLog::debugPrint(QStringLiteral("[overlay-channel] Главное окно восстановлено (deminiaturize)"));
}

void MainWindowShell::startActiveAppTracking() {
    // Ends an earlier connection first; otherwise a second start would handle every window change
    // twice.
    stopActiveAppTracking();
    activeAppObserver_ = connect(&tracker(), &TargetTracker::activeWindowChanged, this,
                                 &MainWindowShell::onActiveWindowChanged);
}

void MainWindowShell::stopActiveAppTracking() {
    if (activeAppObserver_) disconnect(activeAppObserver_);
    // An empty handle is what makes isTracking return false.
    activeAppObserver_ = {};
}

void MainWindowShell::onActiveWindowChanged() {
    const auto active = tracker().activeWindow();
    if (!active) return;
    // Focus on our own windows, or on one that is hidden or not regular, keeps the last target.
    if (tracker().isOwn(active->app) || !active->regular || active->hidden) return;
    const QString previousClass = capturedApp_ ? capturedApp_->appClass : QString();
    if (active->app.appClass == previousClass) {
        // Another window of the same application: still the target, now
        // through the window the user went to.
        if (capturedApp_) capturedApp_->windowId = active->app.windowId;
        return;
    }
    // Another class replaces the whole target, and only then is the pill told: going from an
    // editor to a browser updates it, going between two browser windows does not.
    capturedApp_ = active->app;
    if (overlayPanel_) overlayPanel_->updateTargetApplication(capturedApp_);
    AppLog::debugPrint(QStringLiteral("[overlay-channel] Live-обновление активного приложения: ") + describe(capturedApp_));
}

OverlayPanel* MainWindowShell::getOrCreateOverlayPanel() {
    if (overlayPanel_) return overlayPanel_.get();
    AppLog::debugPrint(QStringLiteral("[overlay-channel] Создаю RecordingOverlayPanel (lazy-init)"));
    overlayPanel_ = options_.makePanel ? options_.makePanel() : std::make_unique<PillOverlayPanel>();
    // The callbacks are stored in the panel and hold only a guarded pointer to the shell. A click
    // with the shell or the window gone is logged and goes no further.
    QPointer<MainWindowShell> self(this);
    overlayPanel_->onCancel = [self] {
        AppLog::debugPrint(QStringLiteral("[overlay-channel] Cancel нажат → onOverlayCancel в App"));
        if (self && self->window()) self->sendToApp(QStringLiteral("onOverlayCancel"));
    };
    overlayPanel_->onStop = [self] {
        AppLog::debugPrint(QStringLiteral("[overlay-channel] Stop нажат → onOverlayStop в App"));
        if (self && self->window()) self->sendToApp(QStringLiteral("onOverlayStop"));
    };
    return overlayPanel_.get();
}

bool MainWindowShell::miniaturizeMainWindow() {
    MainWindow* w = window_.data();
    if (!w || !w->isVisible() || w->isMinimized()) return false;
    // Adds the minimised bit and keeps the others: a maximised window (2) becomes 3, and
    // deminiaturizeMainWindow clears the bit back to 2, so it returns maximised.
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    return true;
}

void MainWindowShell::deminiaturizeMainWindow() {
    MainWindow* w = window_.data();
    if (!w || !w->isVisible()) return;  // hidden to the tray: stays hidden
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->raise();
    w->activateWindow();
}

void MainWindowShell::applyWindowTypeHint(const QString& hint) {
    MainWindow* w = window_.data();
    if (!w) return;
    // Qt hides a window when its flags change, so the earlier visibility is remembered and decides
    // whether it is shown again.
    const bool wasVisible = w->isVisible();
    auto setOnTop = [w](bool on) {
        // Sets the flag only when it differs, which spares an unchanged window the hide and the
        // new show.
        if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != on) w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    };
    auto setAllDesktops = [this, w](bool all) {
        onAllDesktops_ = all;
        // winId would create a native window if none existed, and only under xcb is it an X11 id
        // the tracker can use. onAllDesktops_ records the wish even when this step is skipped.
        if (w->testAttribute(Qt::WA_WState_Created) && QGuiApplication::platformName() == QLatin1String("xcb")) {
            tracker().setOnAllDesktops(static_cast<unsigned long>(w->winId()), all);
        }
    };
    if (hint == QLatin1String("utility") || hint == QLatin1String("dock")) {
        setOnTop(true);
        if (wasVisible && !w->isVisible()) w->show();
        // Comes after the flag change and the show, because a flag change can replace the native
        // window and winId must name the current one.
        setAllDesktops(true);
        AppLog::debugPrint(QStringLiteral("[overlay-linux] Window level → floating (hint=") + hint + u')');
    } else if (hint == QLatin1String("normal")) {
        setOnTop(false);
        if (wasVisible && !w->isVisible()) w->show();
        setAllDesktops(false);
        AppLog::debugPrint(QStringLiteral("[overlay-linux] Window level → normal"));
    } else {
        AppLog::debugPrint(QStringLiteral("[overlay-linux] Неизвестный hint: ") + hint + QStringLiteral(", fallback → normal"));
        setOnTop(false);
        if (wasVisible && !w->isVisible()) w->show();
    }
}

void MainWindowShell::applyDecorated(bool decorated) {
    MainWindow* w = window_.data();
    if (!w) return;
    const bool wasVisible = w->isVisible();
    // Equal values mean a mismatch, since frameless is the opposite of decorated: a frameless
    // window asked to be decorated compares true with true and loses the flag, while a framed one
    // compares false with true and is left alone.
    if (w->windowFlags().testFlag(Qt::FramelessWindowHint) == decorated) {
        w->setWindowFlag(Qt::FramelessWindowHint, !decorated);
        if (wasVisible && !w->isVisible()) w->show();
    }
    AppLog::debugPrint(decorated ? QStringLiteral("[overlay-linux] Window decorated → true")
                    : QStringLiteral("[overlay-linux] Window decorated → false"));
}

void MainWindowShell::applyMinimumSize(double width, double height) {
    MainWindow* w = window_.data();
    if (!w) return;
    // Sizes are rounded to whole pixels: 479.6 becomes 480.
    w->setMinimumSize(qRound(width), qRound(height));
    AppLog::debugPrint(QStringLiteral("[overlay-linux] Minimum size → ") + QString::asprintf("%.0fx%.0f", width, height));
}

bool MainWindowShell::checkAccessibilityPermission() {
    const bool trusted = tracker().hasXTest();
    AppLog::debugPrint(QStringLiteral("[autopaste] checkAccessibilityPermission → trusted=") +
          (trusted ? QStringLiteral("true") : QStringLiteral("false")));
    return trusted;
}

QImage MainWindowShell::imageFromRGBA(const QByteArray& rgba, int width, int height) {
    // The product is taken in 64 bits, so large sizes do not wrap around an int. A 2 by 2 image
    // needs exactly 16 bytes; a longer or shorter array gives a null image.
    if (width <= 0 || height <= 0 || qint64(rgba.size()) != qint64(width) * height * 4) return QImage();
    const QImage view(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4,
                      QImage::Format_RGBA8888_Premultiplied);
    // view only borrows the caller's bytes; the deep copy owns its pixels and stays valid after
    // rgba is gone.
    return view.copy();
}

int MainWindowShell::characterCount(const QString& text) {
    if (text.isEmpty()) return 0;
    // The finder starts at position 0, and each boundary it then finds ends one character: "ab"
    // stops at 1 and 2, then gives -1, so the count is 2. A letter followed by a combining accent
    // counts as one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace varnel
