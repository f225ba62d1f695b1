#pragma once

#include <QWidget>

namespace varnel {

// The common face of the screens that are not built yet: a title, a line of
// text and, for pushed pages, a Back button that closes the page.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString& objectName, const QString& title, const QString& text, bool closable,
                    QWidget* parent = nullptr);
Q_SIGNALS:
    void closeRequested();
};

}  // namespace varnel
