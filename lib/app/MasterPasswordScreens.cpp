/*
 * Shows a security screen as the root's content and turns the user's answer into a finished future
 * that start-up waits on. Both entry points create a promise and a screen, then hand them to one
 * helper, which sets locale and title and returns the closure that ends the screen's turn. The
 * screen's callbacks reach that closure through a shared holder, because the screen has to exist
 * before the closure can be made.
 */
#include "app/MasterPasswordScreens.h"

#include "core/UncaughtErrors.h"
#include "screens/AppRoot.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/MigrationMarker.h"
#include "storage/security/screens/LockScreen.h"
#include "storage/security/screens/MigrationErrorScreen.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QPromise>

namespace varnel {

namespace {
const QString kPlainFrameTitle = QStringLiteral("Varnel");

// Puts the screen in and titles the window after it; done() gives the
// plain title back and lets start-up go on. Qt adds " — " and the
// application's display name to a title that does not end with it, so the
// name stays away while the screen's own title is up.
std::function<void()> presentSecurityScreen(AppRoot* root, QWidget* screen, const QString& title,
                                            std::shared_ptr<QPromise<void>> promise) {
    screen->setLocale(QLocale(root->isRussian() ? QLocale::Russian : QLocale::English));
    // Kept for the closure below, since the application-wide display name is cleared while the
    // screen is up.
    const QString displayName = QGuiApplication::applicationDisplayName();
    if (QWidget* window = root->window()) {
        QGuiApplication::setApplicationDisplayName(QString());
        window->setWindowTitle(title);
    }
    UncaughtErrors::detach(root->setContent(screen));
    // The root is held through a QPointer: if it is destroyed first, the title is left alone but
    // the promise is still finished, so start-up is not left waiting.
    return [root = QPointer<AppRoot>(root), promise, displayName] {
        if (root && root->window()) {
            QGuiApplication::setApplicationDisplayName(displayName);
            root->window()->setWindowTitle(kPlainFrameTitle);
        }
        promise->finish();
    };
}
}  // namespace

QFuture<void> MasterPasswordScreens::showMigrationError(AppRoot* root, const MigrationMarkerInfo& marker,
                                                        std::shared_ptr<MasterPasswordMigrationService> migration,
                                                        UiClock& clock, std::function<void(int)> exit) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Starts out empty and is filled after the screen is built. The callbacks copy the pointer,
    // not the function, so they see the later value; calling one before that would throw
    // std::bad_function_call.
    auto done = std::make_shared<std::function<void()>>();
    MigrationErrorScreen::Actions actions;
    actions.onContinue = [done] { (*done)(); };
    actions.onResumed = [done] { (*done)(); };
    // This path does not finish the promise, so start-up does not go on after the user chooses to
    // close.
    actions.onClose = [exit] { exit(1); };
    auto* screen = new MigrationErrorScreen(marker, std::move(migration), std::move(actions), clock);
    *done = presentSecurityScreen(root, screen, MigrationErrorScreen::frameTitle(), promise);
    return promise->future();
}

QFuture<void> MasterPasswordScreens::showLock(AppRoot* root, std::shared_ptr<MasterPasswordService> service, UiClock& clock) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto done = std::make_shared<std::function<void()>>();
    auto* screen = new LockScreen(std::move(service), [done] { (*done)(); }, clock);
    *done = presentSecurityScreen(root, screen, LockScreen::frameTitle(), promise);
    // The promise is owned by the closure that the screen's callback keeps alive. A QPromise
    // destroyed unfinished cancels its future.
    return promise->future();
}

}  // namespace varnel
