#pragma once

#include "screens/Timeline.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>
#include <optional>

class QGraphicsOpacityEffect;
class QTimer;

namespace varnel {

class StartupSplash;

// The first screen element of the main window. Shows the start-up splash,
// then the content that start-up hands over, or the fatal start-up error.
// The first switch away from the splash waits until the splash has been up
// for 900 ms and has played its exit; every change of the shown child
// cross-fades over 500 ms. A fatal error always wins.
class AppRoot : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kMinimumSplashMs = 900;
    static constexpr qint64 kCrossFadeMs = 500;

    explicit AppRoot(UiClock& clock = UiClock::system(), bool russian = false, QWidget* parent = nullptr);
    ~AppRoot() override;

    // Takes ownership of content. See the class comment for the timing.
    QFuture<void> setContent(QWidget* content);
    void setFatalError(const QString& error);

    // State, for the start-up sequence and tests.
    int generation() const { return generation_; }
    // The language of the screens it shows before settings are read.
    bool isRussian() const { return russian_; }
    std::optional<QString> fatalError() const { return fatal_; }
    StartupSplash* splash() const { return splash_; }
    QWidget* shownChild() const { return current_; }
    QString shownKey() const;
    // 0..1 of the running cross-fade; 1 when none runs.
    double crossFadeProgress() const;
    bool isCrossFading() const { return outgoing_ != nullptr; }
    // Applies the fade opacities for the clock's current time.
    void tick();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    void switchTo(QWidget* next);
    void finishCrossFade();

    UiClock& clock_;
    bool russian_;
    qint64 startedAt_;
    StartupSplash* splash_ = nullptr;
    QPointer<QWidget> content_;
    int generation_ = 0;
    bool minimumDone_ = false;
    std::optional<QString> fatal_;

    QWidget* current_ = nullptr;
    QWidget* outgoing_ = nullptr;
    Timeline fade_;
    int fadeSerial_ = 0;
    QTimer* frameTimer_ = nullptr;
};

}  // namespace varnel
