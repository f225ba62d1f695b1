/*
 * Drives the recording pill drawn by the shell: entering shows it and starts a seconds timer,
 * processing stops the timer, and exiting or pasting ends the mode. Showing, hiding and marking
 * processing try the attached port first and fall back to the window channel; the timer and the
 * paste use the channel directly. overlayMode_ gates these steps and changes before the shell has
 * answered, so code after a wait may have to test it, and the service's own existence, again.
 * Calls from the shell arrive through the handler init installs. Mode icons are rendered here too,
 * into a store shared by the whole program.
 */
#include "dictation/OverlayService.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayPresentationState.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPointer>

namespace varnel {

namespace {

QVariantList levelList(const QList<double>& levels) {
    QVariantList list;
    list.reserve(levels.size());
    for (double v : levels) list << v;
    return list;
}

// The icon font and the rendered icons, for the whole run.
struct ModeIconStore {
    QString fontPath = QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
    // Tells "not tried yet" from "tried and failed": family is empty in both cases, and only this
    // flag stops a second load and a second warning.
    bool loadTried = false;
    std::optional<QString> family;
    QHash<char32_t, ModeIconImage> cache;
    int renders = 0;
};

// A function-local static is built on first use and belongs to no service, so icons outlive any
// one of them. Its fields are read and written without a lock: use it from one thread.
ModeIconStore& iconStore() {
    static ModeIconStore store;
    return store;
}

// The icon font's family, loaded on first use; a file that does not load
// is reported once and gives none until another path is set.
std::optional<QString> iconFontFamily() {
    ModeIconStore& store = iconStore();
    if (!store.loadTried) {
        store.loadTried = true;
        const int id = QFontDatabase::addApplicationFont(store.fontPath);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty()) {
            AppLog::debugPrint(QStringLiteral("[overlay] WARN mode icon font not loaded: ") + store.fontPath);
        } else {
            store.family = families.first();
        }
    }
    return store.family;
}

}  // namespace

OverlayService::OverlayService(QObject* parent) : QObject(parent), channel_(QString::fromLatin1(kChannel)) {}

OverlayService::~OverlayService() = default;

QFuture<void> OverlayService::init() {
    AppLog::debugPrint(QStringLiteral("[overlay] OverlayService инициализирован (platform=linux)"));
    // The channel's handler table outlives this service (and the registry
    // holding it): the handler holds a guarded pointer.
    channel_.setMethodCallHandler(
        [self = QPointer<OverlayService>(this)](const QString& method, const QVariant&) -> QFuture<QVariant> {
            // The pointer turns null when the service is destroyed; the shell still gets an empty
            // answer instead of a call into a dead object.
            if (!self) return readyFuture(QVariant());
            return self->handleNativeCallback(method);
        });
    AppLog::debugPrint(QStringLiteral("[overlay] linux: подписка на overlay callbacks"));
    return readyFuture();
}

// Runs the matching callback and answers with an empty value. An unknown method, a callback not
// set and a std::exception thrown by one all end in that same answer, so the shell's call
// completes in each case.
QFuture<QVariant> OverlayService::handleNativeCallback(const QString& method) {
    AppLog::debugPrint(QStringLiteral("[overlay] Native callback: ") + method);
    try {
        if (method == QLatin1String("onOverlayCancel")) {
            if (cancelCallback_) cancelCallback_();
        } else if (method == QLatin1String("onOverlayStop")) {
            if (stopCallback_) stopCallback_();
        } else if (method == QLatin1String("requestGracefulQuit")) {
            if (gracefulQuit_) {
                // Only quitting delays the answer: it is sent when the quit future finishes,
                // whether that ends well or fails with a std::exception.
                QFuture<void> quit = gracefulQuit_();
                return quit.then(this, [] { return QVariant(); }).onFailed(this, [](const std::exception& e) {
                    AppLog::debugPrint(QStringLiteral("[overlay] Ошибка requestGracefulQuit: ") + errorText(e));
                    return QVariant();
                });
            }
        } else {
            AppLog::debugPrint(QStringLiteral("[overlay] Неизвестный callback: ") + method);
        }
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[overlay] Ошибка ") + method + QStringLiteral(": ") + errorText(e));
    }
    return readyFuture(QVariant());
}

// Callbacks set before the port arrived are handed over here, and the setters below pass on later
// ones, so the order of attaching and setting does not matter. A null port detaches, and the pill
// is driven over the channel again.
void OverlayService::attachPresentationPort(std::shared_ptr<OverlayPresentationPort> port) {
    port_ = std::move(port);
    if (port_) port_->setCallbacks(cancelCallback_, stopCallback_);
    AppLog::debugPrint(QStringLiteral("[overlay] presentation port attached (transcript=true, nativePaste=true, ownsLifecycle=true)"));
}

void OverlayService::setOnStop(std::function<void()> callback) {
    stopCallback_ = std::move(callback);
    if (port_) port_->setCallbacks(cancelCallback_, stopCallback_);
}

void OverlayService::setOnCancel(std::function<void()> callback) {
    cancelCallback_ = std::move(callback);
    if (port_) port_->setCallbacks(cancelCallback_, stopCallback_);
}

void OverlayService::setRecordingLabelProvider(std::function<std::optional<QString>()> provider) {
    recordingLabelProvider_ = std::move(provider);
}

void OverlayService::setProcessingLabelProvider(std::function<std::optional<QString>()> provider) {
    processingLabelProvider_ = std::move(provider);
}

void OverlayService::setGracefulQuitCallback(std::function<QFuture<void>()> callback) { gracefulQuit_ = std::move(callback); }

void OverlayService::setPasteSentListener(std::function<void()> listener) { pasteSent_ = std::move(listener); }

void OverlayService::setMainWindowHider(std::function<void()> hider) { hideMainWindow_ = std::move(hider); }

// changed() is emitted even if the value stays the same. Directly connected slots run before this
// returns, so callers finish their other fields first: entering sets label, seconds and window
// state before it calls this.
void OverlayService::setOverlayMode(bool on) {
    overlayMode_ = on;
    Q_EMIT changed();
}

// Tries the port, then the channel, and takes the mode back if both fail. The mode is switched on
// before the first wait, so a second call made meanwhile finds it set and is skipped.
QFuture<void> OverlayService::enterOverlayMode() {
    return [](QPointer<OverlayService> self) -> CoTask {
        if (self->overlayMode_) {
            AppLog::debugPrint(QStringLiteral("[overlay] Уже в overlay-режиме, пропускаем"));
            co_return;
        }
        QString label = self->modeLabel_;
        // Without a provider, or when it returns nothing, the stored label stays in use. The
        // result is stored again, as syncPanelToWindowVisibility shows the pill with it later.
        if (self->recordingLabelProvider_) {
            if (const std::optional<QString> provided = self->recordingLabelProvider_()) label = *provided;
        }
        self->modeLabel_ = label;
        // The pill is about to show, which is the state for a hidden window. A minimize that
        // follows is thus ignored as no change, while a focus hides the pill.
        self->lastWindowVisible_ = false;
        self->overlaySeconds_ = 0;
        self->setOverlayMode(true);
        AppLog::debugPrint(QStringLiteral("[overlay] Вход в overlay-режим (mode=") + label + u')');

        if (std::shared_ptr<OverlayPresentationPort> port = self->port_) {
            OverlayPresentationState state;
            state.mode = OverlayDisplayMode::recording;
            state.modeLabel = label;
            QString error;
            bool failed = false;
            try {
                QFuture<void> shown = port->show(state);
                co_await shown;
            } catch (...) {
                failed = true;
                error = currentErrorText();
            }
            // The service may have been destroyed during the wait; no member is touched before
            // this test.
            if (!self) co_return;
            if (!failed) {
                AppLog::debugPrint(QStringLiteral("[overlay] presentation port: show(recording) → OK"));
                AppLog::debugPrint(QStringLiteral("[overlay] presentation port: запускаем app-side timer"));
                // An exit or a paste may have ended the mode while the shell was answering; a
                // timer started then would tick with no pill to show it.
                if (self->overlayMode_) self->startTimer();
                co_return;
            }
            AppLog::debugPrint(QStringLiteral("[overlay] WARN presentation port show failed: ") + error +
                  QStringLiteral(". Fallback на legacy overlay path."));
        }

        QString error;
        bool failed = false;
        try {
            QFuture<QVariant> shown = self->channel_.invokeMethod(QStringLiteral("showRecordingOverlay"), label);
            co_await shown;
        } catch (...) {
            failed = true;
            error = currentErrorText();
        }
        if (!self) co_return;
        if (!failed) {
            AppLog::debugPrint(QStringLiteral("[overlay] channel: showRecordingOverlay → OK"));
            if (self->overlayMode_) self->startTimer();
            AppLog::debugPrint(QStringLiteral("[overlay] Overlay-режим активирован"));
            co_return;
        }
        AppLog::debugPrint(QStringLiteral("[overlay] Ошибка входа в overlay: ") + error);
        // Both ways failed: the mode is undone, which also tells listeners, unless something else
        // ended it during the wait.
        if (self->overlayMode_) self->setOverlayMode(false);
    }(this);
}

// Replaces a running timer instead of adding a second one, and counts from 0 again. The first tick
// comes after a full second and sends 1.
void OverlayService::startTimer() {
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
    }
    overlaySeconds_ = 0;
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &OverlayService::tick);
    timer_->start();
    AppLog::debugPrint(QStringLiteral("[overlay] Timer запущен"));
}

void OverlayService::stopTimer() {
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
    // The count is not cleared here, only when the mode is entered or a timer starts. A stop
    // within the first second finds 0 and prints nothing.
    if (overlaySeconds_ > 0) AppLog::debugPrint(QStringLiteral("[overlay] Timer остановлен (") + QString::number(overlaySeconds_) + QStringLiteral(" с)"));
}

bool OverlayService::isTimerRunning() const { return timer_ != nullptr; }

// Sends the seconds over the channel without waiting; a failure is printed and the next tick
// carries the full count, so a lost one leaves no lasting error.
void OverlayService::tick() {
    ++overlaySeconds_;
    channel_.invokeMethod(QStringLiteral("updateOverlayTimer"), overlaySeconds_)
        .onFailed(this, [](const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[overlay] Ошибка updateOverlayTimer: ") + errorText(e));
            return QVariant();
        });
}

// Local state is cleared before the shell is asked, so the mode is off even if both ways of hiding
// fail; failures are printed and not passed on.
QFuture<void> OverlayService::exitOverlayMode() {
    return [](QPointer<OverlayService> self) -> CoTask {
        if (!self->overlayMode_) {
            AppLog::debugPrint(QStringLiteral("[overlay] Не в overlay-режиме, пропускаем"));
            co_return;
        }
        AppLog::debugPrint(QStringLiteral("[overlay] Выход из overlay-режима (restore=false, skipMinimize=false)"));
        self->stopTimer();
        self->lastWindowVisible_.reset();
        self->setOverlayMode(false);

        if (std::shared_ptr<OverlayPresentationPort> port = self->port_) {
            QString error;
            bool failed = false;
            try {
                QFuture<void> hidden = port->hide();
                co_await hidden;
            } catch (...) {
                failed = true;
                error = currentErrorText();
            }
            if (!failed) {
                AppLog::debugPrint(QStringLiteral("[overlay] presentation port: hide → OK"));
                AppLog::debugPrint(QStringLiteral("[overlay] Overlay-режим деактивирован"));
                co_return;
            }
            AppLog::debugPrint(QStringLiteral("[overlay] WARN presentation port hide failed: ") + error +
                  QStringLiteral(". Fallback на legacy overlay path."));
            if (!self) co_return;
        }

        try {
            QFuture<QVariant> hidden = self->channel_.invokeMethod(QStringLiteral("hideRecordingOverlay"));
            co_await hidden;
            AppLog::debugPrint(QStringLiteral("[overlay] channel: hideRecordingOverlay → OK"));
        } catch (...) {
            AppLog::debugPrint(QStringLiteral("[overlay] Ошибка выхода из overlay: ") + currentErrorText());
        }
        AppLog::debugPrint(QStringLiteral("[overlay] Overlay-режим деактивирован"));
    }(this);
}

QFuture<void> OverlayService::exitOverlayModeIfActive() {
    if (!overlayMode_) return readyFuture();
    AppLog::debugPrint(QStringLiteral("[overlay] exitOverlayModeIfActive: overlay всё ещё активен после внешнего stopRecording() "
                         "(не через hotkey) → exitOverlayMode()"));
    return exitOverlayMode();
}

// The mode stays on, since finishAndPaste or exitOverlayMode has yet to end it; only the timer
// stops, which freezes the seconds sent to the shell.
QFuture<void> OverlayService::showProcessing() {
    return [](QPointer<OverlayService> self) -> CoTask {
        if (!self->overlayMode_) co_return;
        AppLog::debugPrint(QStringLiteral("[overlay] showProcessing"));
        self->stopTimer();
        QString label = QStringLiteral("Processing");
        if (self->processingLabelProvider_) {
            if (const std::optional<QString> provided = self->processingLabelProvider_()) label = *provided;
        }
        if (std::shared_ptr<OverlayPresentationPort> port = self->port_) {
            QString error;
            bool failed = false;
            try {
                QFuture<void> shown = port->showProcessing(label);
                co_await shown;
            } catch (...) {
                failed = true;
                error = currentErrorText();
            }
            if (!failed) {
                AppLog::debugPrint(QStringLiteral("[overlay] presentation port: showProcessing → OK"));
                co_return;
            }
            AppLog::debugPrint(QStringLiteral("[overlay] WARN presentation port showProcessing failed: ") + error +
                  QStringLiteral(". Fallback на legacy overlay path."));
            if (!self) co_return;
        }
        try {
            QFuture<QVariant> shown = self->channel_.invokeMethod(QStringLiteral("showOverlayProcessing"));
            co_await shown;
        } catch (...) {
            AppLog::debugPrint(QStringLiteral("[overlay] Ошибка showProcessing: ") + currentErrorText());
        }
    }(this);
}

// Sends the text, ends the mode and reports what became of the paste. Outside the mode nothing is
// sent and the answer is notPasted. Text and options are copied into the frame, as the caller's
// references may end before the shell answers.
QFuture<PasteOutcome> OverlayService::finishAndPaste(const QString& text, const PasteOptions& options) {
    return [](QPointer<OverlayService> self, QString text, PasteOptions options) -> CoResult<PasteOutcome> {
        if (!self->overlayMode_) {
            AppLog::debugPrint(QStringLiteral("[overlay] finishAndPaste: не в overlay-режиме"));
            co_return PasteOutcome::notPasted;
        }
        AppLog::debugPrint(QStringLiteral("[overlay] finishAndPaste: ") + QString::number(text.length()) + QStringLiteral(" символов, ") +
              options.toString());
        self->stopTimer();
        QFuture<QVariant> finished = self->channel_.invokeMethod(QStringLiteral("finishRecordingAndPaste"),
                                                                 options.finishRecordingAndPasteArguments(text));
        // The shell hides the pill at once; its answer comes once the target
        // took the text (or did not), and a next dictation may start meanwhile.
        self->setOverlayMode(false);
        std::optional<PasteOutcome> outcome;
        try {
            const QVariant answer = co_await finished;
            // An empty answer counts as pasted, and so does an id the enum does not know; only a
            // known id gives another outcome.
            outcome = answer.isNull() ? PasteOutcome::pasted
                                      : enumFromId<PasteOutcome>(answer.toString()).value_or(PasteOutcome::pasted);
        } catch (...) {
            AppLog::debugPrint(QStringLiteral("[overlay] Ошибка finishAndPaste: ") + currentErrorText());
        }
        // Set only when an answer came: a failed call is reported as notPasted, without telling
        // the paste listener.
        if (!outcome) co_return PasteOutcome::notPasted;
        if (*outcome == PasteOutcome::pasted || *outcome == PasteOutcome::skipped) {
            AppLog::debugPrint(QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK"));
        } else {
            AppLog::debugPrint(QStringLiteral("[overlay] channel: finishRecordingAndPaste → ") + enumId(*outcome) +
                               QStringLiteral(" (не вставлено)"));
        }
        // The shell has done its part even if the service is gone, so the caller still gets the
        // outcome.
        if (!self) co_return *outcome;
        // Only a text that arrived may be replaced by the corrector.
        if (*outcome == PasteOutcome::pasted) {
            // Stored before the listener runs, as replaceRecentPaste reads it to give the new text
            // the same ending.
            self->lastPasteAppendedSpace_ = options.appendTrailingSpace;
            if (self->pasteSent_) self->pasteSent_();
        }
        co_return *outcome;
    }(this, text, options);
}

// Levels outside the mode are dropped. With a port a std::exception is printed; on the channel any
// failure is swallowed silently.
QFuture<void> OverlayService::sendWaveform(const QList<double>& levels) {
    if (!overlayMode_) return readyFuture();
    if (!port_) {
        // The waveform is redrawn many times a second: a lost frame is not worth a line.
        return channel_.invokeMethod(QStringLiteral("updateOverlayWaveform"), levelList(levels))
            .then([](const QVariant&) {})
            .onFailed([] {});
    }
    return port_->updateWaveform(levels).onFailed(this, [](const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[overlay] WARN presentation port waveform failed: ") + errorText(e));
    });
}

// Outside the mode the value is dropped, not remembered, so it has to be sent again after the next
// entry.
QFuture<void> OverlayService::setDecodesBehind(bool behind) {
    if (!overlayMode_) return readyFuture();
    AppLog::debugPrint(QStringLiteral("[overlay] decodes behind real time: ") + (behind ? QStringLiteral("yes") : QStringLiteral("no")));
    const QString method = QStringLiteral("setOverlayDecodesBehind");
    if (!port_) return channel_.invokeMethod(method, behind).then([](const QVariant&) {}).onFailed([] {});
    return port_->setDecodesBehind(behind).onFailed(this, [](const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[overlay] WARN presentation port decodes-behind failed: ") + errorText(e));
    });
}

// Does not ask for overlay mode, so an icon can be set before the pill appears. Without a port it
// does nothing: there is no channel fallback.
QFuture<void> OverlayService::setModeIcon(const std::optional<QByteArray>& rgba, int width, int height) {
    if (!port_) return readyFuture();
    return port_->setModeIcon(rgba, width, height).onFailed(this, [](const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[overlay] setModeIcon failed: ") + errorText(e));
    });
}

QFuture<void> OverlayService::setTargetWindow(const QString& windowId) {
    if (!port_) return readyFuture();
    try {
        port_->setTargetWindow(windowId);
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[overlay] setTargetWindow failed: ") + errorText(e));
    }
    return readyFuture();
}

QFuture<void> OverlayService::updateTranscriptPreview(const OverlayTranscriptPreview& preview) {
    if (!overlayMode_ || !port_) return readyFuture();
    const int revision = preview.revision;
    return port_->updateTranscript(preview).onFailed(this, [revision](const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[overlay] WARN presentation port transcript failed revision=") + QString::number(revision) +
              QStringLiteral(" error=") + errorText(e));
    });
}

std::optional<char32_t> OverlayService::modeIconCodePoint(ProcessingMode mode) {
    switch (mode) {
    case ProcessingMode::dictation: return 0xE029;  // mic
    case ProcessingMode::note: return 0xE745;       // edit_note
    case ProcessingMode::message: return 0xE0CB;    // chat_bubble_outline
    case ProcessingMode::planning: return 0xE6B1;   // checklist
    default: return std::nullopt;
    }
}

std::optional<ModeIconImage> OverlayService::renderModeIcon(ProcessingMode mode) {
    const std::optional<char32_t> codePoint = modeIconCodePoint(mode);
    if (!codePoint) return std::nullopt;
    return renderModeIcon(*codePoint);
}

// Looks in the cache, then loads the font, then draws. A missing font is not cached as a result,
// so a call after setModeIconFontPath can still succeed.
std::optional<ModeIconImage> OverlayService::renderModeIcon(char32_t codePoint) {
    ModeIconStore& store = iconStore();
    const auto hit = store.cache.constFind(codePoint);
    if (hit != store.cache.constEnd()) return *hit;
    const std::optional<QString> family = iconFontFamily();
    if (!family) return std::nullopt;

    // Premultiplied RGBA, the layout the shell reads the icon bytes in.
    QImage image(kModeIconSide, kModeIconSide, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    QFont font(*family);
    font.setPixelSize(kModeIconSide);
    const QString glyph = QString::fromUcs4(&codePoint, 1);
    const QFontMetrics metrics(font);
    const int x = (kModeIconSide - metrics.horizontalAdvance(glyph)) / 2;
    const int y = (kModeIconSide - metrics.height()) / 2;
    {
        // The painter has to end before the pixels are read, which the end of this block sees to.
        QPainter painter(&image);
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(QColor(232, 232, 232));
        // drawText takes the baseline, not the top, hence the ascent: with y = -2 and an ascent of
        // 40 the baseline is at 38.
        painter.drawText(QPointF(x, y + metrics.ascent()), glyph);
    }
    ++store.renders;
    // Copies the pixels, as the image dies with this call. Four bytes a pixel need no row padding,
    // so a 40 x 40 icon is 160 bytes a row and 6400 in all.
    QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), static_cast<qsizetype>(image.sizeInBytes()));
    if (bytes.isEmpty()) return std::nullopt;
    ModeIconImage icon{bytes, kModeIconSide, kModeIconSide};
    store.cache.insert(codePoint, icon);
    return icon;
}

int OverlayService::modeIconRenderCount() { return iconStore().renders; }

// Allows one new load attempt. Icons already cached keep the look of the earlier font; the new one
// is used for code points not drawn yet.
void OverlayService::setModeIconFontPath(const QString& path) {
    ModeIconStore& store = iconStore();
    store.fontPath = path;
    store.loadTried = false;
    store.family.reset();
}

QString OverlayService::modeIconFontPath() { return iconStore().fontPath; }

// Hides the pill while the main window is visible and shows it otherwise, leaving mode and timer
// running. Repeats are filtered: after entry (false) a minimize does nothing, a focus hides the
// pill, the restore that follows is skipped, and the next minimize shows it.
void OverlayService::syncPanelToWindowVisibility(bool visible) {
    if (!overlayMode_ || lastWindowVisible_ == visible) return;
    try {
        // Noted before the call is sent and not taken back on failure, so the same event again
        // does not retry it.
        lastWindowVisible_ = visible;
        if (visible) {
            channel_.invokeMethod(QStringLiteral("hideRecordingOverlay")).onFailed(this, [](const std::exception& e) {
                AppLog::debugPrint(QStringLiteral("[overlay] syncPanelToWindowVisibility (linux hide) ошибка: ") + errorText(e));
                return QVariant();
            });
            AppLog::debugPrint(QStringLiteral("[overlay] окно развёрнуто → пилюля скрыта (не дублируем UI)"));
        } else {
            channel_.invokeMethod(QStringLiteral("showRecordingOverlay"), modeLabel_).onFailed(this, [](const std::exception& e) {
                AppLog::debugPrint(QStringLiteral("[overlay] syncPanelToWindowVisibility (linux show) ошибка: ") + errorText(e));
                return QVariant();
            });
            AppLog::debugPrint(QStringLiteral("[overlay] окно свёрнуто → пилюля показана (mode=") + modeLabel_ + u')');
        }
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[overlay] syncPanelToWindowVisibility ошибка: ") + errorText(e));
    }
}

void OverlayService::onWindowEvent(WindowEvent event) {
    switch (event) {
    case WindowEvent::focus:
    case WindowEvent::restore: syncPanelToWindowVisibility(true); break;
    case WindowEvent::minimize: syncPanelToWindowVisibility(false); break;
    case WindowEvent::close:
        if (hideMainWindow_) hideMainWindow_();
        // A hidden window shows nothing of the dictation: the pill does.
        syncPanelToWindowVisibility(false);
        break;
    }
}

// Stops the clock and drops the outside links. A coroutine still waiting on the port holds its own
// shared pointer, so the port lives until it is done; a paste still in flight finds no listener.
QFuture<void> OverlayService::dispose() {
    AppLog::debugPrint(QStringLiteral("[overlay] dispose()"));
    stopTimer();
    port_.reset();
    pasteSent_ = nullptr;
    disconnect(this, &OverlayService::changed, nullptr, nullptr);
    return readyFuture();
}

// Swaps the text of the last paste and reports whether the shell did so. If that paste ended in an
// added space, "hi" is sent as "hi ", so the next word stays apart.
QFuture<bool> OverlayService::replaceRecentPaste(const QString& newText) {
    // A blank replacement would erase the pasted words and leave blanks.
    if (newText.trimmed().isEmpty()) return readyFuture(false);
    const QString replacement = lastPasteAppendedSpace_ ? newText + u' ' : newText;
    return [](QPointer<OverlayService> self, QString text) -> CoResult<bool> {
        bool replaced = false;
        try {
            QFuture<QVariant> answered = self->channel_.invokeMethod(QStringLiteral("replaceRecentPaste"),
                                                                     QVariantMap{{QStringLiteral("newText"), text}});
            const QVariant answer = co_await answered;
            // Only a real bool counts: toBool would also turn a string or number into true, and an
            // empty answer means not replaced.
            const bool isBool = answer.typeId() == QMetaType::Bool;
            replaced = isBool && answer.toBool();
            AppLog::debugPrint(QStringLiteral("[overlay] replaceRecentPaste → ") + (isBool ? boolText(replaced) : QStringLiteral("null")));
        } catch (...) {
            AppLog::debugPrint(QStringLiteral("[overlay] Ошибка replaceRecentPaste: ") + currentErrorText());
            replaced = false;
        }
        co_return replaced;
    }(this, replacement);
}

}  // namespace varnel
