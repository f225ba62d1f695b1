#pragma once

#include "screens/Timeline.h"

#include <QFuture>
#include <QWidget>

class QTimer;

namespace varnel {

// The start-up splash: the logo, "Varnel" and the two-line tagline on black,
// entering over 900 ms; playExit() runs its 400 ms exit. No controls.
class StartupSplash : public QWidget {
    Q_OBJECT
public:
    explicit StartupSplash(UiClock& clock, bool russian, QWidget* parent = nullptr);

    // Starts the exit timeline; completes when it has run to its end.
    QFuture<void> playExit();

    // The per-frame values (also what paintEvent draws).
    double logoOpacity() const;
    double logoScale() const;
    double titleOpacity() const;
    double titleOffsetY() const;  // fraction of the title's height
    double taglineOpacity() const;
    QString tagline() const;
    static QString taglineFor(bool russian);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UiClock& clock_;
    bool russian_;
    Timeline entrance_;
    Timeline exit_;
    Timeline breathing_;
    QTimer* frameTimer_ = nullptr;
};

}  // namespace varnel
