/*
 * Shows one child at a time and moves between the splash, the handed-over content and the error
 * screen. setContent() and setFatalError() record what is wanted, rebuild() picks the widget, and
 * switchTo() makes it current and keeps the previous one as outgoing until the fade ends.
 * finishCrossFade() then disposes of the old child. Waiting is done in a coroutine, so the root or
 * the content may be gone when it resumes.
 */
#include "screens/AppRoot.h"

#include "core/AppLog.h"
#include "core/startup/CoTask.h"
#include "screens/CubicCurve.h"
#include "screens/StartupErrorScreen.h"
#include "screens/StartupSplash.h"

#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QTimer>

namespace varnel {

namespace {
// Reuses an opacity effect already on the widget; an effect of another kind is replaced, and Qt
// deletes it.
void setOpacity(QWidget* w, double opacity) {
    if (!w) return;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::clamp(opacity, 0.0, 1.0));
}
}  // namespace

AppRoot::AppRoot(UiClock& clock, bool russian, QWidget* parent)
    : QWidget(parent), clock_(clock), russian_(russian), startedAt_(clock.nowMs()), fade_(clock, kCrossFadeMs) {
    setObjectName(QStringLiteral("app-root"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    splash_ = new StartupSplash(clock_, russian_, this);
    current_ = splash_;
    current_->setGeometry(rect());
    current_->show();
    // Without a real-time clock there is no timer, and whoever drives the clock has to call
    // tick().
    if (clock_.isRealTime()) {
        frameTimer_ = new QTimer(this);
        frameTimer_->setInterval(16);
        connect(frameTimer_, &QTimer::timeout, this, &AppRoot::tick);
    }
}

AppRoot::~AppRoot() = default;

QString AppRoot::shownKey() const { return current_ ? current_->objectName() : QString(); }

void AppRoot::resizeEvent(QResizeEvent*) {
    if (current_) current_->setGeometry(rect());
    if (outgoing_) outgoing_->setGeometry(rect());
}

QFuture<void> AppRoot::setContent(QWidget* content) {
    if (content) {
        // Parented at once, so the content is destroyed with the root even while the coroutine
        // below still waits.
        content->setParent(this);
        content->hide();
    }
    // The pointers are passed as parameters, not captured: the lambda object dies at the end of
    // this statement, while parameters live in the coroutine's frame.
    return [](QPointer<AppRoot> self, QPointer<QWidget> content) -> CoTask {
        if (!self) co_return;
        if (self->fatal_) {
            delete content.data();
            co_return;
        }
        if (!self->minimumDone_) {
            // Set before the waits, so a later call skips both of them.
            self->minimumDone_ = true;
            // Called 300 ms after the start, this leaves 600 ms to wait.
            const qint64 remaining = kMinimumSplashMs - (self->clock_.nowMs() - self->startedAt_);
            if (remaining > 0) {
                AppLog::debugPrint(QStringLiteral("[AppRoot] setContent: жду остаток min-duration (") +
                                   QString::number(remaining) + QStringLiteral("мс)"));
                co_await self->clock_.after(remaining);
                if (!self) co_return;
            }
            // A fatal error during the wait may already have replaced the splash; then there is no
            // exit to play.
            if (self->splash_ && self->current_ == self->splash_ && !self->outgoing_) {
                co_await self->splash_->playExit();
            }
            if (!self) co_return;
        }
        AppLog::debugPrint(QStringLiteral("[AppRoot] setContent: переключаю фазу (generation ") +
                           QString::number(self->generation_ + 1) + u')');
        // Only content that is neither shown nor fading out is deleted here. The other cases are
        // left to finishCrossFade(), which deletes a child that content_ no longer names.
        if (self->content_ && self->content_ != content && self->content_ != self->current_ &&
            self->content_ != self->outgoing_) {
            delete self->content_.data();
        }
        self->content_ = content;
        ++self->generation_;
        self->rebuild();
    }(QPointer<AppRoot>(this), QPointer<QWidget>(content));
}

void AppRoot::setFatalError(const QString& error) {
    AppLog::debugPrint(QStringLiteral("[AppRoot] setFatalError: ") + error);
    fatal_ = error;
    // Cleared so that finishCrossFade() deletes the content on screen instead of keeping it.
    content_ = nullptr;
    rebuild();
}

void AppRoot::rebuild() {
    if (fatal_) {
        if (shownKey() == QLatin1String("startup-error")) return;
        switchTo(new StartupErrorScreen(*fatal_, russian_, this));
        return;
    }
    if (!content_) return;  // the splash stays
    const QString key = QStringLiteral("content-") + QString::number(generation_);
    content_->setObjectName(key);
    switchTo(content_);
}

void AppRoot::switchTo(QWidget* next) {
    if (outgoing_) finishCrossFade();  // a fade still running ends at once
    if (next != current_) {
        outgoing_ = current_;
        current_ = next;
    }
    current_->setParent(this);
    current_->setGeometry(rect());
    current_->show();
    current_->raise();
    // A later switch raises the serial, so the watcher of an earlier fade finds a mismatch and
    // leaves the new fade alone.
    const int serial = ++fadeSerial_;
    QFuture<void> done = fade_.start();
    // Applies the starting opacities before the first timer frame, so the new child does not flash
    // at full strength.
    tick();
    if (frameTimer_) frameTimer_->start();
    // The wait for the fade's end belongs to this root, so a root that goes
    // away mid-fade takes it along (a suspended coroutine whose future never
    // finishes would stay behind for good).
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        if (fadeSerial_ == serial) finishCrossFade();
    });
    watcher->setFuture(done);
}

double AppRoot::crossFadeProgress() const { return fade_.isStarted() ? fade_.value() : 1.0; }

void AppRoot::tick() {
    const double t = crossFadeProgress();
    setOpacity(current_, CubicCurve::easeOut.transform(t));
    if (outgoing_) setOpacity(outgoing_, 1.0 - CubicCurve::easeIn.transform(t));
}

void AppRoot::finishCrossFade() {
    if (frameTimer_) frameTimer_->stop();
    if (current_) {
        current_->setGraphicsEffect(nullptr);  // fully in: no effect left on the content
    }
    QWidget* old = outgoing_;
    outgoing_ = nullptr;
    if (!old || old == current_) return;
    // splash_ is a plain pointer and would dangle once the widget is deleted.
    if (old == splash_) splash_ = nullptr;  // the splash is no longer mounted
    if (old == content_.data()) {
        old->hide();
        return;
    }
    old->hide();
    old->deleteLater();
}

}  // namespace varnel
