#pragma once

#include "PasteClipboard.h"
#include "PasteDesktop.h"
#include "PasteHost.h"
#include "PasteInput.h"
#include "PasteKeys.h"
#include "PasteQueue.h"
#include "PasteScheduler.h"
#include "core/enums/DictationEnums.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace varnel {

class NotificationPort;

// The finish work of a dictation: the text goes on the clipboard (unless it
// is typed), the target window is activated and waited for, then gets the
// paste keys or the typed text, optionally a submit key, and the user's
// earlier clipboard text comes back. Requests run one after another (a
// request starts when the one before has taken its last step), each into
// the target captured for its own dictation; finish itself returns at once.
// Everything runs on the main loop; every wait is a scheduler timer.
class PasteEngine {
public:
    PasteEngine(PasteScheduler& scheduler, PasteKeys& keys, PasteClipboard& clipboard, PasteDesktop& desktop,
                PasteHost& host, NotificationPort* notifications = nullptr,
                bool waylandSession = isWaylandSession());
    ~PasteEngine();
    PasteEngine(const PasteEngine&) = delete;
    PasteEngine& operator=(const PasteEngine&) = delete;

    // targetWindow 0: no usable target (none captured, or this application).
    // targetPid 0: the target announced no process id. targetClass (X11
    // WM_CLASS) picks the paste keys of a terminal. outcome runs once, when
    // it is known: after the target read the clipboard or the typing ended,
    // or when the text was left on the clipboard for the user.
    using Outcome = std::function<void(PasteOutcome)>;
    void finish(const PasteInput& input, qint64 targetPid, quint64 targetWindow, const QString& targetName,
                const QString& targetClass = QString(), Outcome outcome = {});

    // The last paste into a valid target, for its replacement.
    struct LastPaste {
        int charCount = 0;
        qint64 pid = 0;
        quint64 window = 0;
        QString name;
    };
    int lastPhase1CharCount() const { return last_.charCount; }
    // The last paste; its count is set back to 0 (the replacement is
    // one-shot).
    LastPaste takeLastPaste();

    // The queue every paste and replacement joins.
    PasteQueue& queue() { return queue_; }

    // A Wayland session: XDG_SESSION_TYPE "wayland" or WAYLAND_DISPLAY set.
    static bool isWaylandSession();
    // User-perceived characters (extended grapheme clusters).
    static QStringList graphemes(const QString& text);
    // "Ctrl+V", "Shift+Insert", … as the log lines name them.
    static QString keyName(PasteKey key);
    // The notice of a text left on the clipboard for the user to paste: its
    // first words and the paste shortcut of the method, in Russian or
    // English.
    static QString clipboardNotice(const QString& text, const QString& method, bool russian);
    // The submit key of an autoSubmit value; nullopt for "none".
    static std::optional<PasteKey> submitKey(const QString& autoSubmit);

    // Time constants, in seconds.
    static constexpr double kMinInitialDelay = 0.1;
    static constexpr int kFrontmostChecks = 10;
    static constexpr double kCheckInterval = 0.05;
    static constexpr double kSubmitAfterPaste = 0.05;
    static constexpr double kRestoreAfterPaste = 0.15;
    static constexpr double kRestoreLatest = 1.0;
    // The latest restore running later than this past its time means the
    // loop was held up (a loaded machine): the target's read may be queued
    // behind it, so the restore waits kRestoreAfterPaste more, once.
    static constexpr double kLateRestore = 0.1;
    static constexpr int kChunkSize = 100;
    static constexpr double kChunkPause = 0.001;
    static constexpr double kSubmitAfterTyping = 0.1;

    // initialDelay: max(pasteDelayMs / 1000, 0.1) seconds.
    static double initialDelay(int pasteDelayMs);

private:
    struct Job;
    void run(const std::shared_ptr<Job>& job);
    void paste(const std::shared_ptr<Job>& job);
    void noTarget(const std::shared_ptr<Job>& job);
    void nothingPasted(const std::shared_ptr<Job>& job);
    // The text is on the clipboard but was not pasted: the line is logged and
    // shown as a notification, and the request ends.
    void notPasted(const std::shared_ptr<Job>& job, const QString& line);
    // The keys went to the target (or were about to) but it did not take
    // the text: the text stays on the clipboard (a typed one is put there),
    // the user is told, and it is no paste the corrector may replace.
    void leaveOnClipboard(const std::shared_ptr<Job>& job, const QString& line);
    void report(const std::shared_ptr<Job>& job, PasteOutcome outcome);
    // The notice that the text waits on the clipboard, with the shortcut
    // that pastes it.
    void showClipboardNotice(const std::shared_ptr<Job>& job);
    void pasteToApp(const std::shared_ptr<Job>& job, PasteKey chord);
    void pasteDirect(const std::shared_ptr<Job>& job);
    void typeChunk(const std::shared_ptr<Job>& job, int start);
    void sendSubmitKey(const std::shared_ptr<Job>& job);
    void releaseClipboard(const std::shared_ptr<Job>& job);
    // The restore at the latest, kRestoreLatest after the keys sent at keysAt.
    void releaseAtLatest(const std::shared_ptr<Job>& job, double keysAt);
    void stepDone(const std::shared_ptr<Job>& job);
    bool isFrontmost(qint64 pid, quint64 window);
    void later(double seconds, std::function<void()> fn);
    void waitForFrontmost(const std::shared_ptr<Job>& job, const QString& tag, std::function<void(int)> then);

    PasteScheduler& scheduler_;
    PasteKeys& keys_;
    PasteClipboard& clipboard_;
    PasteDesktop& desktop_;
    PasteHost& host_;
    NotificationPort* notifications_;
    bool wayland_;
    PasteQueue queue_;
    LastPaste last_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// A line of the app log under the "overlay-channel" tag, where the paste and
// its replacement report.
void logOverlayChannel(const QString& message);

}  // namespace varnel
