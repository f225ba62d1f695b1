#pragma once

#include "PasteKeys.h"
#include "PasteScheduler.h"

#include <QByteArray>
#include <QObject>

#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

typedef struct _XDisplay Display;
class QSocketNotifier;

namespace varnel {

// Paste keys through the XTest extension, on a connection of its own.
//
// A key carries exactly its own modifiers: modifier keys the user still
// holds are released first (and not pressed again). Typed text goes as one
// key press and release per code point: a keysym the keyboard map already
// has in the active group (the layout the user has on, plain or shifted
// level) uses its key; any other is bound to a spare
// key code (one without symbols), and the spare codes go back to empty
// when the run ends. X clients read a changed
// keyboard map only when they handle its notification, possibly after
// later changes were made, so a spare code is bound only between batches
// and bound anew only once the target has read every key sent on it: the
// target is pinged (_NET_WM_PING) and its answer, at the latest 1 s, says
// it has handled everything before. The same wait comes before the keyboard
// map is put back. A paste key whose keysym the active group lacks goes on
// the first group's key, as programs match shortcuts under any layout.
class XTestKeySender : public QObject, public PasteKeys {
    Q_OBJECT
public:
    // displayName empty: $DISPLAY.
    explicit XTestKeySender(PasteScheduler& scheduler, const QByteArray& displayName = QByteArray(),
                            QObject* parent = nullptr);
    ~XTestKeySender() override;

    // A connection with the XTest extension.
    bool isAvailable() const { return dpy_ != nullptr && xtest_; }

    bool sendKey(PasteKey key) override;
    void type(const QStringList& graphemes, quint64 targetWindow, std::function<void()> sent) override;
    void finishTyping(quint64 targetWindow, std::function<void()> done) override;

    // Longest wait for the target to show it has read the keys.
    static constexpr double kReadWaitLimit = 1.0;

    // The keysyms one user-perceived character is typed as (X11 has no
    // string key events: one per code point). Control characters other
    // than line feed and tab give none.
    static std::vector<unsigned long> keysymsFor(const QString& grapheme);

private:
    struct Typing;
    void releaseHeldModifiers();
    void beginRun();
    void continueTyping(const std::shared_ptr<Typing>& typing);
    void bindSpares(const std::vector<std::pair<unsigned char, unsigned long>>& binds);
    void whenTargetRead(quint64 window, std::function<void()> fn);
    bool supportsPing(quint64 window);
    void readEvents();

    PasteScheduler& scheduler_;
    Display* dpy_ = nullptr;
    bool xtest_ = false;
    QSocketNotifier* notifier_ = nullptr;
    unsigned long wmProtocols_ = 0;
    unsigned long netWmPing_ = 0;

    // The current typing run.
    bool inRun_ = false;
    std::unordered_map<unsigned long, std::pair<unsigned char, bool>> mapped_;  // keysym → code, shifted
    std::vector<unsigned char> spare_;
    size_t nextSpare_ = 0;
    std::unordered_map<unsigned long, unsigned char> bound_;  // keysyms on spare codes
    std::unordered_map<unsigned char, unsigned long> onCode_;
    std::set<unsigned char> settled_;                         // codes whose keys the target has read
    std::set<unsigned char> changed_;                         // spare codes to empty at the end
    unsigned char shiftCode_ = 0;

    // Ping stamps of our own, far from the server times a window manager uses.
    unsigned long nextPing_ = 0x56000000UL;
    std::map<unsigned long, std::function<void()>> pings_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace varnel
