#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QString>
#include <QVariant>

class QStackedWidget;
class QWidget;

namespace varnel {

class NavigationPage;

// Opens pages on the application frame's navigator: the settings and history
// screens from buttons and banners, and any page that closes with a result.
class NavigationAdapter {
public:
    // The adapter provided above the widget, or the default one.
    static NavigationAdapter& of(QWidget* context);
    // Marks the navigator that pages are pushed on; the frame calls it.
    static void provideNavigator(QStackedWidget* navigator);

    // Pushes the page of the route; completes with the page's result when
    // it is closed. Failures are logged, never raised.
    QFuture<QVariant> navigate(QWidget* context, AppRoute route, const QString& source);
    // Pushes a page (the navigator takes it over) and shows it; completes
    // with the result it closes with (back control, Escape, Alt+Left: none),
    // or none when it goes without closing. Throws StateError when there is
    // no navigator above the context (the page is deleted).
    QFuture<QVariant> push(QWidget* context, NavigationPage* page);

private:
    static QStackedWidget* findNavigator(QWidget* context);
};

}  // namespace varnel
