#pragma once

// Stand-ins for the paste's window system, keys, clipboard and host, on the
// manual scheduler's clock: each records what happened and when.
#include "ManualScheduler.h"
#include "PasteClipboard.h"
#include "PasteDesktop.h"
#include "PasteEngine.h"
#include "PasteHost.h"
#include "PasteKeys.h"
#include "core/Async.h"
#include "platform/NotificationPort.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace varnel::test {

// Times on the manual scheduler (seconds) compare within this.
inline constexpr double kTimeEps = 1e-6;

struct Stamped {
    double at;
    QString what;
};

class FakeKeys : public PasteKeys {
public:
    explicit FakeKeys(ManualScheduler& clock) : clock_(clock) {}
    bool sendKey(PasteKey key) override {
        if (failing.contains(key)) return false;
        events.push_back({clock_.now(), PasteEngine::keyName(key)});
        sequence << PasteEngine::keyName(key);
        if (onSent) onSent(key);
        return true;
    }
    void type(const QStringList& graphemes, quint64, std::function<void()> sent) override {
        chunks.push_back({clock_.now(), graphemes.join(QString())});
        sequence << QStringLiteral("type ") + graphemes.join(QString());
        chunkSizes.push_back(static_cast<int>(graphemes.size()));
        sent();
    }
    void finishTyping(quint64, std::function<void()> done) override {
        ++finishedRuns;
        done();
    }
    // Keys in order, without times.
    QStringList keys() const {
        QStringList out;
        for (const auto& e : events) out << e.what;
        return out;
    }
    std::optional<double> timeOf(const QString& key, int nth = 0) const {
        for (const auto& e : events) {
            if (e.what == key && nth-- == 0) return e.at;
        }
        return std::nullopt;
    }
    QString typed() const {
        QString out;
        for (const auto& c : chunks) out += c.what;
        return out;
    }

    QList<PasteKey> failing;
    std::function<void(PasteKey)> onSent;
    // Keys and typed chunks in the order they were sent ("Ctrl+V", "type …").
    QStringList sequence;
    std::vector<Stamped> events;
    std::vector<Stamped> chunks;
    std::vector<int> chunkSizes;
    int finishedRuns = 0;

private:
    ManualScheduler& clock_;
};

class FakeClipboard : public PasteClipboard {
public:
    explicit FakeClipboard(ManualScheduler& clock) : clock_(clock) {}
    std::optional<QString> plainText() override { return text; }
    void putText(const QString& t, bool primaryToo, std::function<void(bool)> then) override {
        history.push_back({clock_.now(), QStringLiteral("put ") + t});
        if (refuses) {
            then(false);
            return;
        }
        text = t;
        if (primaryToo) primary = t;
        then(true);
    }
    void onRead(std::function<void(quint64)> fn) override { onRead_ = std::move(fn); }
    void restoreText(const QString& t) override {
        text = t;
        history.push_back({clock_.now(), QStringLiteral("restore ") + t});
    }
    // The target (or, given its window, another reader) fetches the text.
    void read(quint64 requestor = 0) {
        if (auto fn = onRead_) fn(requestor);
    }
    std::optional<double> timeOf(const QString& entry) const {
        for (const auto& h : history) {
            if (h.what == entry) return h.at;
        }
        return std::nullopt;
    }
    QStringList entries() const {
        QStringList out;
        for (const auto& h : history) out << h.what;
        return out;
    }

    std::optional<QString> text;
    std::optional<QString> primary;
    std::vector<Stamped> history;
    // Another program keeps the clipboard: what is put never reaches it.
    bool refuses = false;

private:
    ManualScheduler& clock_;
    std::function<void(quint64)> onRead_;
};

class FakeDesktop : public PasteDesktop {
public:
    explicit FakeDesktop(ManualScheduler& clock) : clock_(clock) {}
    bool windowExists(quint64 window) override { return windows.contains(window); }
    quint64 activeWindow() override {
        checks.push_back(clock_.now());
        return active;
    }
    qint64 windowPid(quint64 window) override { return windows.value(window, 0); }
    void activate(quint64 window) override {
        activated.push_back(window);
        if (activates) active = window;
    }
    // Clients own ids in ranges of 0x200000, as X servers hand them out.
    bool sameClient(quint64 a, quint64 b) override { return (a >> 21) == (b >> 21); }

    QMap<quint64, qint64> windows;  // window → pid (0: none announced)
    quint64 active = 0;
    bool activates = true;  // activate() makes the window active at once
    std::vector<quint64> activated;
    std::vector<double> checks;

private:
    ManualScheduler& clock_;
};

class FakeHost : public PasteHost {
public:
    void stopActiveAppTracking() override { ++trackingStops; }
    void hideOverlay() override { ++overlayHides; }
    void restoreMainWindow() override { ++mainWindowRestores; }
    int trackingStops = 0;
    int overlayHides = 0;
    int mainWindowRestores = 0;
};

class FakeNotifications : public NotificationPort {
public:
    QFuture<void> show(const QString& message, const QString& title) override {
        shown << title + QStringLiteral(": ") + message;
        return readyFuture();
    }
    QStringList shown;
};

// An engine over the fakes, with one target window 0x400001 of pid 4242.
struct PasteRig {
    static constexpr quint64 kTarget = 0x400001;
    static constexpr qint64 kPid = 4242;

    explicit PasteRig(bool wayland = false)
        : keys(clock), clipboard(clock), desktop(clock),
          engine(clock, keys, clipboard, desktop, host, &notifications, wayland) {
        desktop.windows[kTarget] = kPid;
        // The target's program reads the clipboard when it handles the
        // paste keys, on its next turn.
        keys.onSent = [this](PasteKey key) {
            if (!targetReads || (key != PasteKey::CtrlV && key != PasteKey::ShiftInsert && key != PasteKey::CtrlShiftV)) return;
            clock.schedule(0.0, [this] { clipboard.read(); });
        };
    }
    void paste(const PasteInput& input, quint64 window = kTarget, const QString& windowClass = QString()) {
        engine.finish(input, window ? kPid : 0, window, QStringLiteral("Target"), windowClass,
                      [this](PasteOutcome o) { outcomes.push_back(o); });
    }
    // The one outcome reported so far; nullopt while none (or several).
    std::optional<PasteOutcome> outcome() const {
        return outcomes.size() == 1 ? std::optional<PasteOutcome>(outcomes.front()) : std::nullopt;
    }

    ManualScheduler clock;
    FakeKeys keys;
    FakeClipboard clipboard;
    FakeDesktop desktop;
    FakeHost host;
    FakeNotifications notifications;
    PasteEngine engine;
    std::vector<PasteOutcome> outcomes;
    // The target takes the paste keys as a paste (false: a terminal that
    // does not, a window that lost the focus): the tests that time reads
    // themselves turn it off.
    bool targetReads = true;
};

inline PasteInput input(const QString& text, const QString& method = QStringLiteral("clipboard_ctrl_v"),
                        const QString& clipboard = QStringLiteral("dont_modify"),
                        const QString& autoSubmit = QStringLiteral("none"), int delayMs = 0) {
    PasteInput in;
    in.text = text;
    in.method = method;
    in.clipboardHandling = clipboard;
    in.autoSubmit = autoSubmit;
    in.pasteDelayMs = delayMs;
    return in;
}

}  // namespace varnel::test
