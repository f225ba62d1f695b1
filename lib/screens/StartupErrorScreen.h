#pragma once

#include <QWidget>

class QLabel;

namespace varnel {

// The fatal start-up error: an error icon, the title and the error text in
// a selectable monospace face. No actions.
class StartupErrorScreen : public QWidget {
    Q_OBJECT
public:
    StartupErrorScreen(const QString& error, bool russian, QWidget* parent = nullptr);
    QString title() const;
    QString errorText() const;
    static QString titleFor(bool russian);

private:
    QLabel* title_;
    QLabel* error_;
};

}  // namespace varnel
