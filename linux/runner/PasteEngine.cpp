#include "PasteEngine.h"

#include "PasteKeyTable.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/UncaughtErrors.h"
#include "core/l10n/AppLocaleController.h"
#include "core/text/TextFormat.h"
#include "platform/NotificationPort.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace varnel {

void logOverlayChannel(const QString& message) { AppLog::log(message, QStringLiteral("overlay-channel")); }

namespace {
const QString kWaylandLine =
    QStringLiteral("Wayland: окно назначения недоступно — текст в буфере обмена, вставьте Ctrl+V");
const QString kTargetGoneLine =
    QStringLiteral("Окно назначения закрылось до вставки — текст в буфере обмена, вставьте Ctrl+V");
const QString kKeysFailedLine =
    QStringLiteral("Не удалось отправить клавиши вставки — текст в буфере обмена, вставьте Ctrl+V");
const QString kNotReadLine =
    QStringLiteral("Окно назначения не взяло текст — он в буфере обмена, вставьте вручную");
const QString kNotFrontmostLine =
    QStringLiteral("Окно назначения не вышло на передний план — текст в буфере обмена, вставьте вручную");
const QString kClipboardRefusedLine =
    QStringLiteral("Не удалось поместить текст в буфер обмена — вставка пропущена, текст сохранён в истории");
}  // namespace

struct PasteEngine::Job {
    PasteInput input;
    // The method in use: the one asked for, or the one the target's class
    // needs.
    QString method;
    QString text;
    qint64 pid = 0;
    quint64 window = 0;
    QString name;
    std::optional<QString> saved;
    QStringList graphemes;
    PasteQueue::Done done;
    PasteEngine::Outcome outcome;
    // Steps still to take before the next request may start.
    int openSteps = 0;
    // Clipboard release: the text must have been read once since the paste
    // keys before anything else goes on the clipboard.
    bool keysSent = false;
    bool readSinceKeys = false;
    bool minimumWaitOver = false;
    bool released = false;
};

PasteEngine::PasteEngine(PasteScheduler& scheduler, PasteKeys& keys, PasteClipboard& clipboard,
                         PasteDesktop& desktop, PasteHost& host, NotificationPort* notifications,
                         bool waylandSession)
    : scheduler_(scheduler),
      keys_(keys),
      clipboard_(clipboard),
      desktop_(desktop),
      host_(host),
      notifications_(notifications),
      wayland_(waylandSession) {}

PasteEngine::~PasteEngine() { clipboard_.onRead(nullptr); }

void PasteEngine::later(double seconds, std::function<void()> fn) {
    // Timers always run; one that outlives the engine does nothing.
    scheduler_.schedule(seconds, [alive = std::weak_ptr<char>(alive_), fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

bool PasteEngine::isWaylandSession() {
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QStringList PasteEngine::graphemes(const QString& text) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

QString PasteEngine::keyName(PasteKey key) {
    switch (key) {
    case PasteKey::CtrlV: return QStringLiteral("Ctrl+V");
    case PasteKey::ShiftInsert: return QStringLiteral("Shift+Insert");
    case PasteKey::CtrlShiftV: return QStringLiteral("Ctrl+Shift+V");
    case PasteKey::Return: return QStringLiteral("Return");
    case PasteKey::CtrlReturn: return QStringLiteral("Ctrl+Return");
    case PasteKey::SuperReturn: return QStringLiteral("Super+Return");
    case PasteKey::ShiftLeft: return QStringLiteral("Shift+Left");
    case PasteKey::BackSpace: return QStringLiteral("BackSpace");
    }
    return QString();
}

std::optional<PasteKey> PasteEngine::submitKey(const QString& autoSubmit) {
    if (autoSubmit == QLatin1String("none")) return std::nullopt;
    if (autoSubmit == QLatin1String("cmd_enter")) return PasteKey::SuperReturn;
    if (autoSubmit == QLatin1String("ctrl_enter")) return PasteKey::CtrlReturn;
    return PasteKey::Return;
}

double PasteEngine::initialDelay(int pasteDelayMs) {
    return std::max(static_cast<double>(pasteDelayMs) / 1000.0, kMinInitialDelay);
}

PasteEngine::LastPaste PasteEngine::takeLastPaste() {
    LastPaste out = last_;
    last_.charCount = 0;
    return out;
}

void PasteEngine::finish(const PasteInput& input, qint64 targetPid, quint64 targetWindow,
                         const QString& targetName, const QString& targetClass, Outcome outcome) {
    // These two take effect at once, also while an earlier paste is pending.
    host_.stopActiveAppTracking();
    host_.hideOverlay();
    auto job = std::make_shared<Job>();
    job->input = input;
    job->text = input.finalText();
    job->pid = targetPid;
    job->window = targetWindow;
    job->name = targetName.isEmpty() ? QStringLiteral("unknown") : targetName;
    job->outcome = std::move(outcome);
    job->method = input.method;
    // Ctrl+V, the default, is no paste in a terminal: its class picks the
    // keys. A method the user chose stays.
    if (targetWindow != 0 && input.method == QLatin1String("clipboard_ctrl_v")) {
        if (const auto method = PasteKeyTable::methodFor(targetClass, input.methodsByClass)) {
            if (*method != job->method) {
                logOverlayChannel(QStringLiteral("окно класса %1 → method=%2").arg(targetClass, *method));
                job->method = *method;
            }
        }
    }
    queue_.enqueue([this, job](PasteQueue::Done done) {
        job->done = std::move(done);
        run(job);
    });
}

void PasteEngine::run(const std::shared_ptr<Job>& job) {
    const PasteInput& r = job->input;
    if (job->method == QLatin1String("none")) {
        logOverlayChannel(QStringLiteral("method=none → вставка пропущена"));
        last_.charCount = 0;
        host_.restoreMainWindow();
        report(job, PasteOutcome::skipped);
        job->done();
        return;
    }
    const bool direct = job->method == QLatin1String("direct");
    if (direct) {
        logOverlayChannel(QStringLiteral("method=direct → буфер обмена не трогаем"));
        paste(job);
        return;
    }
    if (r.clipboardHandling == QLatin1String("dont_modify")) job->saved = clipboard_.plainText();
    // Shift+Insert pastes the primary selection in xterm and rxvt.
    clipboard_.putText(job->text, job->method == QLatin1String("shift_insert"), [this, job](bool onClipboard) {
        if (!onClipboard) {
            // The paste keys would paste whatever the clipboard held before.
            last_.charCount = 0;
            report(job, PasteOutcome::notPasted);
            notPasted(job, kClipboardRefusedLine);
            return;
        }
        logOverlayChannel(QStringLiteral("Текст скопирован в буфер (save=%1)")
                .arg(job->saved ? QStringLiteral("yes") : QStringLiteral("no")));
        paste(job);
    });
}

void PasteEngine::paste(const std::shared_ptr<Job>& job) {
    if (job->window == 0) {
        noTarget(job);
        return;
    }
    job->graphemes = graphemes(job->text);
    last_ = LastPaste{static_cast<int>(job->graphemes.size()), job->pid, job->window, job->name};
    const QString& method = job->method;
    if (method == QLatin1String("direct")) {
        pasteDirect(job);
    } else if (method == QLatin1String("clipboard_ctrl_v")) {
        pasteToApp(job, PasteKey::CtrlV);
    } else if (method == QLatin1String("shift_insert")) {
        pasteToApp(job, PasteKey::ShiftInsert);
    } else if (method == QLatin1String("ctrl_shift_v")) {
        pasteToApp(job, PasteKey::CtrlShiftV);
    } else {
        logOverlayChannel(QStringLiteral("неизвестный method=%1, fallback на clipboard_ctrl_v").arg(method));
        pasteToApp(job, PasteKey::CtrlV);
    }
}

void PasteEngine::noTarget(const std::shared_ptr<Job>& job) {
    logOverlayChannel(QStringLiteral("Нет захваченного приложения, только копируем в буфер"));
    if (wayland_) {
        // No X11 window to paste into: the user pastes by hand. A typed
        // text would otherwise go nowhere, so it goes on the clipboard too.
        // The focus stays in the user's program, where the paste goes.
        logOverlayChannel(kWaylandLine);
        showClipboardNotice(job);
        auto leaveFocus = [this, job] {
            last_.charCount = 0;
            report(job, PasteOutcome::onClipboard);
            job->done();
        };
        if (job->method == QLatin1String("direct")) {
            clipboard_.putText(job->text, false, [leaveFocus](bool) { leaveFocus(); });
            return;
        }
        leaveFocus();
        return;
    }
    // A clipboard method has left the text there; a typed text went nowhere.
    report(job, job->method == QLatin1String("direct") ? PasteOutcome::notPasted : PasteOutcome::onClipboard);
    nothingPasted(job);
}

void PasteEngine::showClipboardNotice(const std::shared_ptr<Job>& job) {
    if (!notifications_) return;
    const bool russian = AppLocaleController::environmentLocale().startsWith(QLatin1String("ru"));
    const QString method = job->method == QLatin1String("direct") ? QStringLiteral("clipboard_ctrl_v") : job->method;
    UncaughtErrors::detach(notifications_->show(clipboardNotice(job->text, method, russian), QStringLiteral("Varnel")));
}

void PasteEngine::report(const std::shared_ptr<Job>& job, PasteOutcome outcome) {
    if (auto fn = std::exchange(job->outcome, nullptr)) fn(outcome);
}

void PasteEngine::leaveOnClipboard(const std::shared_ptr<Job>& job, const QString& line) {
    clipboard_.onRead(nullptr);
    job->released = true;
    logOverlayChannel(line);
    // The corrector must not select and replace text that never arrived.
    last_.charCount = 0;
    auto tell = [this, job](bool onClipboard) {
        if (onClipboard) showClipboardNotice(job);
        report(job, onClipboard ? PasteOutcome::onClipboard : PasteOutcome::notPasted);
        stepDone(job);
    };
    if (job->method == QLatin1String("direct")) {
        clipboard_.putText(job->text, false, tell);
        return;
    }
    tell(true);
}

QString PasteEngine::clipboardNotice(const QString& text, const QString& method, bool russian) {
    // The first words, enough to recognise the dictation by.
    constexpr int kWords = 6;
    constexpr int kChars = 48;
    const QStringList words = text.simplified().split(u' ', Qt::SkipEmptyParts);
    QString start;
    int taken = 0;
    for (const QString& w : words) {
        if (taken == kWords || (!start.isEmpty() && start.size() + 1 + w.size() > kChars)) break;
        if (!start.isEmpty()) start += u' ';
        start += w;
        ++taken;
    }
    if (start.size() > kChars) {
        const QStringList parts = graphemes(start);
        start.clear();
        for (const QString& g : parts) {
            if (start.size() + g.size() > kChars) break;
            start += g;
        }
    }
    if (taken < words.size() || start.size() < text.simplified().size()) start += u'…';
    const QString shortcut = keyName(method == QLatin1String("shift_insert")   ? PasteKey::ShiftInsert
                                     : method == QLatin1String("ctrl_shift_v") ? PasteKey::CtrlShiftV
                                                                               : PasteKey::CtrlV);
    if (russian) return QStringLiteral("Текст в буфере обмена: «%1». Вставьте его: %2").arg(start, shortcut);
    return QStringLiteral("The text is on the clipboard: “%1”. Paste it with %2").arg(start, shortcut);
}

void PasteEngine::notPasted(const std::shared_ptr<Job>& job, const QString& line) {
    report(job, PasteOutcome::onClipboard);
    logOverlayChannel(line);
    if (notifications_) UncaughtErrors::detach(notifications_->show(line, QStringLiteral("Varnel")));
    host_.restoreMainWindow();
    job->done();
}

void PasteEngine::nothingPasted(const std::shared_ptr<Job>& job) {
    last_.charCount = 0;
    host_.restoreMainWindow();
    job->done();
}

bool PasteEngine::isFrontmost(qint64 pid, quint64 window) {
    const quint64 active = desktop_.activeWindow();
    if (active == 0) return false;
    if (active == window) return true;
    return pid > 0 && desktop_.windowPid(active) == pid;
}

void PasteEngine::waitForFrontmost(const std::shared_ptr<Job>& job, const QString& tag,
                                   std::function<void(int)> then) {
    auto counter = std::make_shared<int>(0);
    auto check = std::make_shared<std::function<void()>>();
    const bool startsAtOnce = initialDelay(job->input.pasteDelayMs) <= kMinInitialDelay;
    // The check holds itself only through the scheduled step, so the cycle
    // ends with the last check.
    std::weak_ptr<std::function<void()>> weakCheck = check;
    *check = [this, job, tag, then, counter, weakCheck, startsAtOnce] {
        auto self = weakCheck.lock();
        ++*counter;
        if (isFrontmost(job->pid, job->window)) {
            then(*counter);
            return;
        }
        if (*counter < kFrontmostChecks) {
            // After a first look at once, the target gets the initial delay
            // to come to the front, then a check every interval.
            later(*counter == 1 && startsAtOnce ? initialDelay(job->input.pasteDelayMs) : kCheckInterval,
                  [self] { (*self)(); });
            return;
        }
        // The keys would go to whatever window is in front: the text waits
        // on the clipboard instead.
        const int ms = static_cast<int>(std::lround(kCheckInterval * *counter * 1000.0));
        logOverlayChannel(QStringLiteral("%1: %2 не стало frontmost за %3мс — клавиши не отправлены").arg(tag, job->name).arg(ms));
        job->openSteps = 1;
        leaveOnClipboard(job, kNotFrontmostLine);
    };
    // A target that is in front already (the user never left it) needs no
    // wait: the keys go at once. A paste delay longer than the minimum is
    // the user's own and always waited for first.
    later(startsAtOnce ? 0.0 : initialDelay(job->input.pasteDelayMs), [check] { (*check)(); });
}

void PasteEngine::pasteToApp(const std::shared_ptr<Job>& job, PasteKey chord) {
    if (!desktop_.windowExists(job->window)) {
        // The text is on the clipboard and stays there (the saved text is not
        // put back): the user pastes it by hand, and is told so.
        logOverlayChannel(QStringLiteral("pasteToApp: %1 завершено, пропускаем paste").arg(job->name));
        notPasted(job, kTargetGoneLine);
        return;
    }
    logOverlayChannel(QStringLiteral("pasteToApp: %1 (pid=%2)").arg(job->name).arg(job->pid));
    desktop_.activate(job->window);
    logOverlayChannel(QStringLiteral("pasteToApp: pasteDelayMs=%1, initialDelay=%2s")
            .arg(job->input.pasteDelayMs)
            .arg(formatFixed(initialDelay(job->input.pasteDelayMs), 3)));
    clipboard_.onRead([this, job](quint64 requestor) {
        if (!job->keysSent) return;  // a read before the paste keys is not the target's
        // Another reader (a clipboard manager) says nothing about the
        // target: the text stays until the target's read or the latest
        // restore.
        if (requestor != 0 && !desktop_.sameClient(requestor, job->window) &&
            (job->pid <= 0 || desktop_.windowPid(requestor) != job->pid)) {
            return;
        }
        job->readSinceKeys = true;
        report(job, PasteOutcome::pasted);
        if (job->minimumWaitOver) releaseClipboard(job);
    });
    waitForFrontmost(job, QStringLiteral("pasteToApp"), [this, job, chord](int attempts) {
        const QString name = keyName(chord);
        logOverlayChannel(QStringLiteral("pasteToApp: отправляю %1 в %2").arg(name, job->name));
        if (!keys_.sendKey(chord)) {
            logOverlayChannel(QStringLiteral("pasteToApp: ОШИБКА создания XTest"));
            clipboard_.onRead(nullptr);
            notPasted(job, kKeysFailedLine);
            return;
        }
        job->keysSent = true;
        logOverlayChannel(QStringLiteral("pasteToApp: %1 отправлен (attempt %2)").arg(name).arg(attempts));
        job->openSteps = 1;  // the clipboard release
        if (submitKey(job->input.autoSubmit)) {
            ++job->openSteps;
            later(kSubmitAfterPaste, [this, job] {
                sendSubmitKey(job);
                stepDone(job);
            });
        }
        // The clipboard is released (the saved text back, or free for the
        // next request) 0.15 s after the keys, once the target has read the
        // text, at the latest 1 s after the keys.
        later(kRestoreAfterPaste, [this, job] {
            job->minimumWaitOver = true;
            if (job->readSinceKeys) releaseClipboard(job);
        });
        later(kRestoreLatest, [this, job, keysAt = scheduler_.now()] { releaseAtLatest(job, keysAt); });
    });
}

void PasteEngine::releaseAtLatest(const std::shared_ptr<Job>& job, double keysAt) {
    if (job->released) return;
    const double late = scheduler_.now() - keysAt - kRestoreLatest;
    if (late > kLateRestore) {
        // Held up past the deadline, this step may run ahead of the target's
        // read, which came meanwhile and waits in the queue; put back now,
        // the saved text would be what the target pastes. The read is
        // answered first, and releases the clipboard itself.
        logOverlayChannel(QStringLiteral("pasteToApp: восстановление буфера опоздало на %1мс — ждём чтения цели ещё %2мс")
                              .arg(std::lround(late * 1000.0))
                              .arg(std::lround(kRestoreAfterPaste * 1000.0)));
        later(kRestoreAfterPaste, [this, job] {
            if (!job->released) leaveOnClipboard(job, kNotReadLine);
        });
        return;
    }
    // No read by now: the target did not take the keys as a paste (or
    // another window had them). Putting the saved text back would lose the
    // dictation; it stays on the clipboard for the user.
    leaveOnClipboard(job, kNotReadLine);
}

void PasteEngine::releaseClipboard(const std::shared_ptr<Job>& job) {
    if (job->released) return;
    job->released = true;
    clipboard_.onRead(nullptr);
    if (job->saved) {
        clipboard_.restoreText(*job->saved);
        logOverlayChannel(QStringLiteral("Буфер обмена восстановлен"));
    }
    stepDone(job);
}

void PasteEngine::stepDone(const std::shared_ptr<Job>& job) {
    if (--job->openSteps == 0) job->done();
}

void PasteEngine::sendSubmitKey(const std::shared_ptr<Job>& job) {
    const auto key = submitKey(job->input.autoSubmit);
    if (!key) return;
    if (!keys_.sendKey(*key)) {
        logOverlayChannel(QStringLiteral("sendSubmitKey: ОШИБКА создания XTest"));
        return;
    }
    logOverlayChannel(QStringLiteral("auto_submit отправлен: %1").arg(job->input.autoSubmit));
}

void PasteEngine::pasteDirect(const std::shared_ptr<Job>& job) {
    if (!desktop_.windowExists(job->window)) {
        // A typed text would go nowhere: it goes on the clipboard instead.
        logOverlayChannel(QStringLiteral("pasteDirect: %1 завершено, пропускаем").arg(job->name));
        clipboard_.putText(job->text, false, [this, job](bool onClipboard) {
            if (!onClipboard) report(job, PasteOutcome::notPasted);
            notPasted(job, onClipboard ? kTargetGoneLine : kClipboardRefusedLine);
        });
        return;
    }
    logOverlayChannel(QStringLiteral("pasteDirect: %1 (pid=%2), %3 символов").arg(job->name).arg(job->pid).arg(job->graphemes.size()));
    desktop_.activate(job->window);
    logOverlayChannel(QStringLiteral("pasteDirect: pasteDelayMs=%1, initialDelay=%2s")
            .arg(job->input.pasteDelayMs)
            .arg(formatFixed(initialDelay(job->input.pasteDelayMs), 3)));
    waitForFrontmost(job, QStringLiteral("pasteDirect"), [this, job](int) { typeChunk(job, 0); });
}

void PasteEngine::typeChunk(const std::shared_ptr<Job>& job, int start) {
    const int count = static_cast<int>(job->graphemes.size());
    // A typing effect types one character per step with the user's pause;
    // otherwise the text goes in chunks a millisecond apart.
    const int typeDelayMs = job->input.typeDelayMs;
    const int step = typeDelayMs > 0 ? 1 : kChunkSize;
    const double pause = typeDelayMs > 0 ? double(typeDelayMs) / 1000.0 : kChunkPause;
    const int end = std::min(start + step, count);
    keys_.type(job->graphemes.mid(start, end - start), job->window, [this, job, end, count, pause] {
        if (end < count) {
            later(pause, [this, job, end] { typeChunk(job, end); });
            return;
        }
        logOverlayChannel(QStringLiteral("pasteDirect: набрано %1 символов").arg(end));
        report(job, PasteOutcome::pasted);
        job->openSteps = 1;  // the end of typing
        if (submitKey(job->input.autoSubmit)) {
            ++job->openSteps;
            later(kSubmitAfterTyping, [this, job] {
                sendSubmitKey(job);
                stepDone(job);
            });
        }
        keys_.finishTyping(job->window, [this, job] { stepDone(job); });
    });
}

}  // namespace varnel
