#include "screens/NavigationAdapter.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "screens/HistoryScreen.h"
#include "screens/SettingsScreen.h"

#include <QPointer>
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
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(w); stack && stack->property(kNavigatorProperty).toBool()) {
            return stack;
        }
    }
    return nullptr;
}

QFuture<void> NavigationAdapter::navigate(QWidget* context, AppRoute route, const QString& source) {
    const QString id = enumId(route);
    AppLog::log(QStringLiteral("[NavigationAdapter] DEBUG fallback route=") + id + QStringLiteral(" source=") + source,
                QStringLiteral("ui.navigation"), QString(), QString(), kLogDebug);
    try {
        QStackedWidget* navigator = findNavigator(context);
        if (!navigator) throw StateError(QStringLiteral("no navigator above the calling screen"));
        PlaceholderPage* page = nullptr;
        if (route == AppRoute::settings) page = new SettingsScreen(navigator);
        else page = new HistoryScreen(navigator);
        navigator->addWidget(page);
        navigator->setCurrentWidget(page);
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QPointer<QStackedWidget> nav(navigator);
        auto settled = std::make_shared<bool>(false);
        auto finish = [promise, settled] {
            if (*settled) return;
            *settled = true;
            promise->finish();
        };
        QObject::connect(page, &PlaceholderPage::closeRequested, page, [page, nav, finish] {
            if (nav) nav->removeWidget(page);
            page->deleteLater();
            finish();
        });
        QObject::connect(page, &QObject::destroyed, finish);
        return promise->future();
    } catch (const std::exception& e) {
        AppLog::log(QStringLiteral("[NavigationAdapter] ERROR route=") + id + QStringLiteral(" source=") + source,
                    QStringLiteral("ui.navigation"), errorText(e), QString(), kLogError);
        return readyFuture();
    }
}

}  // namespace varnel
