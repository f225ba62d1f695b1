#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QString>

class QStackedWidget;
class QWidget;

namespace varnel {

// Opens the settings and history screens from buttons and banners as pages
// pushed on the application frame's navigator.
class NavigationAdapter {
public:
    // The adapter provided above the widget, or the default one.
    static NavigationAdapter& of(QWidget* context);
    // Marks the navigator that pages are pushed on; the frame calls it.
    static void provideNavigator(QStackedWidget* navigator);

    // Pushes the page of the route; completes when that page is closed.
    // Failures are logged, never raised.
    QFuture<void> navigate(QWidget* context, AppRoute route, const QString& source);

private:
    static QStackedWidget* findNavigator(QWidget* context);
};

}  // namespace varnel
