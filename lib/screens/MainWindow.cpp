/*
 * Runs the application's top-level window: its start-up geometry, its way of closing and the
 * signals for its state changes. Hooks go from runAfterNextFrame, which asks for a repaint,
 * through event(), which notices the paint, to framePaintedNow, which hands them to a zero timer.
 * A hidden window counts no frames, so its hooks wait until it is shown.
 */
#include "screens/MainWindow.h"

#include "screens/AppRoot.h"

#include <QCloseEvent>
#include <QWindowStateChangeEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace varnel {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("main-window"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void MainWindow::prepareToShow() {
    // These states are cleared first so that the size and position set below apply to a normal
    // window.
    Qt::WindowStates state = windowState();
    state &= ~Qt::WindowFullScreen;
    state &= ~Qt::WindowMaximized;
    state &= ~Qt::WindowMinimized;
    setWindowState(state);
    resize(1280, 720);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On a 1920 x 1080 area at 0,0 the centre is 959,539, which puts the window's corner at
        // 319,179.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    setMinimumSize(800, 500);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0, 0, 0, 0));
    setPalette(p);
    setWindowTitle(QStringLiteral("Varnel"));
}

void MainWindow::showAndFocus() {
    // Only the minimised bit is cleared, so a window that was maximised before comes back
    // maximised.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    setFocus();
}

void MainWindow::setRoot(AppRoot* root) {
    root_ = root;
    layout()->addWidget(root);
}

void MainWindow::runAfterNextFrame(std::function<void()> hook) {
    hooks_.push_back(std::move(hook));
    update();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (hideOnClose_) {
        event->ignore();
        hide();
        Q_EMIT hiddenOnClose();
        return;
    }
    QWidget::closeEvent(event);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Children paint the frame; the window counts a frame after any paint
    // pass reached it (UpdateRequest ends one).
    if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) framePaintedNow();
    return handled;
}

void MainWindow::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }

void MainWindow::framePaintedNow() {
    if (!isVisible()) return;
    ++frames_;
    Q_EMIT framePainted();
    if (hooks_.empty()) return;
    // The list is emptied before the hooks run, so a hook that calls runAfterNextFrame queues for
    // a later frame. The timer is bound to the window and drops them if it is destroyed first.
    auto hooks = std::move(hooks_);
    hooks_.clear();
    QTimer::singleShot(0, this, [hooks] {
        for (const auto& h : hooks) h();
    });
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) Q_EMIT activated();
    } else if (event->type() == QEvent::WindowStateChange) {
        // Comparing the old state with the new one keeps a change such as normal to maximised from
        // emitting either signal.
        const bool wasMinimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
        if (isMinimized() && !wasMinimized) Q_EMIT minimized();
        if (!isMinimized() && wasMinimized) Q_EMIT restored();
    }
}

}  // namespace varnel
