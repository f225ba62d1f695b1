#pragma once

#include "screens/NavigationPage.h"

namespace varnel {

// The common face of the screens that are not built yet: a title, a line of
// text and, for pushed pages, the page header's back button.
class PlaceholderPage : public NavigationPage {
    Q_OBJECT
public:
    PlaceholderPage(const QString& objectName, const QString& title, const QString& text, bool closable,
                    QWidget* parent = nullptr);
};

}  // namespace varnel
