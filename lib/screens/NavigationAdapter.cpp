/*
 * Puts pages on a marked QStackedWidget and reports each page's result through a future.
 * navigate() builds the page for a route and passes it to push(), which finds the navigator above
 * the context, shows the page and waits for its closed signal or its destruction. provideNavigator
 * must have marked the stack before either is called, or no navigator is found.
 */
#include "screens/NavigationAdapter.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "screens/history/HistoryScreen.h"
#include "screens/NavigationPage.h"
#include "screens/settings/SettingsScreen.h"

#include <QPointer>
#include <QPromise>
#include <QStackedWidget>

namespace varnel {

namespace {
const char* kNavigatorProperty = "varnelNavigator";
}

NavigationAdapter& NavigationAdapter::of(QWidget*) {
    static NavigationAdapter adapter;
    return adapter;
}

void NavigationAdapter::provideNavigator(QStackedWidget* navigator) { navigator->setProperty(kNavigatorProperty, true); }

QStackedWidget* NavigationAdapter::findNavigator(QWidget* context) {
    // The search starts at the context itself and passes over unmarked stacks, so a page may hold
    // a QStackedWidget of its own.
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(w); stack && stack->property(kNavigatorProperty).toBool()) {
            return stack;
        }
    }
    return nullptr;
}

QFuture<QVariant> NavigationAdapter::push(QWidget* context, NavigationPage* page) {
    QStackedWidget* navigator = findNavigator(context);
    if (!navigator) {
        delete page;
        throw StateError(QStringLiteral("no navigator above the calling screen"));
    }
    // A guarded pointer, since the page underneath may be deleted while the new one is open.
    QPointer<QWidget> previous = navigator->currentWidget();
    navigator->addWidget(page);
    navigator->setCurrentWidget(page);
    page->setKeyboardClose(true);
    // The page's shortcuts work only while the focus is inside it, so it takes the focus as soon
    // as it is shown.
    page->setFocus(Qt::OtherFocusReason);
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    auto settled = std::make_shared<bool>(false);
    // Closing a page also leads to its destruction, so this runs twice; the flag lets the first
    // result stand and drops the second.
    auto finish = [promise, settled](const QVariant& result) {
        if (*settled) return;
        *settled = true;
        promise->addResult(result);
        promise->finish();
    };
    QPointer<QStackedWidget> nav(navigator);
    QObject::connect(page, &NavigationPage::closed, page, [page, nav, previous, finish](const QVariant& result) {
        if (nav) {
            nav->removeWidget(page);
            if (previous && nav->indexOf(previous) >= 0) nav->setCurrentWidget(previous);
            if (QWidget* shown = nav->currentWidget()) shown->setFocus(Qt::OtherFocusReason);
        }
        // Deletion is deferred because the page is still emitting closed here. The future finishes
        // last, when the earlier page is already back in view.
        page->deleteLater();
        finish(result);
    });
    // Covers a page destroyed without closing, for example along with its navigator: the future
    // still completes, with an invalid QVariant. The lambda holds only the shared state, as the
    // page is half gone by then.
    QObject::connect(page, &QObject::destroyed, [finish] { finish(QVariant()); });
    return promise->future();
}

QFuture<QVariant> NavigationAdapter::navigate(QWidget* context, AppRoute route, const QString& source) {
    const QString id = enumId(route);
    AppLog::log(QStringLiteral("[NavigationAdapter] DEBUG fallback route=") + id + QStringLiteral(" source=") + source,
                QStringLiteral("ui.navigation"), QString(), QString(), kLogDebug);
    try {
        // Checked before the screen is built, so none is constructed only to be deleted by push().
        if (!findNavigator(context)) throw StateError(QStringLiteral("no navigator above the calling screen"));
        NavigationPage* page = nullptr;
        if (route == AppRoute::settings) page = new SettingsScreen();
        else page = new HistoryScreen();
        return push(context, page);
    } catch (const std::exception& e) {
        AppLog::log(QStringLiteral("[NavigationAdapter] ERROR route=") + id + QStringLiteral(" source=") + source,
                    QStringLiteral("ui.navigation"), errorText(e), QString(), kLogError);
        return readyFuture(QVariant());
    }
}

}  // namespace varnel
