#pragma once

#include <QVariant>
#include <QWidget>

namespace varnel {

// A page pushed on the application frame's navigator. It closes with a
// result (an invalid QVariant for none): from its own controls through
// closeWith, and from the keyboard with Escape or Alt+Left anywhere in it.
class NavigationPage : public QWidget {
    Q_OBJECT
public:
    explicit NavigationPage(QWidget* parent = nullptr);

    // Emits closed once; later calls do nothing.
    void closeWith(const QVariant& result = QVariant());
    bool isClosed() const { return closed_; }
    // Escape and Alt+Left close the page (on once it is pushed).
    void setKeyboardClose(bool enabled);
    // The page the widget is shown in, if any.
    static NavigationPage* enclosing(QWidget* widget);

    // The user asks to leave (the back button, Alt+Left): closes with no
    // result unless the page closes otherwise.
    virtual void requestLeave() { closeWith(); }
    // Escape: leaves unless the page has something to undo first.
    virtual void escapePressed() { requestLeave(); }

Q_SIGNALS:
    void closed(const QVariant& result);

private:
    QList<QObject*> shortcuts_;
    bool closed_ = false;
};

}  // namespace varnel
