#pragma once

#include "PasteClipboard.h"
#include "PasteScheduler.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>

#include <memory>
#include <optional>

class QWindow;
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace varnel {

// The paste's clipboard through QClipboard: plain text only.
//
// On X11 a program becomes the clipboard's owner only with a time stamp no
// older than the current owner's; Qt stamps with the time of the last event
// it saw, which is old when the user copied in another program since. So
// before offering text it makes Qt see a fresh event: a property change on a
// hidden window of its own, which Qt handles (taking its time) before the
// text is offered on the next turn. A read names the window that asked
// for it, taken from the request Qt is about to answer.
//
// Reading another program's text goes through a connection of its own with
// a limit (kReadLimit): QClipboard waits seconds for each of its requests to
// an owner that never answers (a frozen program), with the main thread held.
class QtPasteClipboard : public QObject, public PasteClipboard, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit QtPasteClipboard(PasteScheduler& scheduler, QObject* parent = nullptr);
    ~QtPasteClipboard() override;

    std::optional<QString> plainText() override;
    void putText(const QString& text, bool primaryToo, std::function<void(bool onClipboard)> then) override;
    void onRead(std::function<void(quint64 requestor)> fn) override;
    void restoreText(const QString& text) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Longest wait for the fresh event.
    static constexpr double kStampWaitLimit = 0.5;
    // Offers in all: one that did not make Qt the owner (its event came too
    // late, so Qt stamped with an old time) is made again after a fresh
    // event, waited for up to kRetryStampWaitLimit.
    static constexpr int kOfferAttempts = 3;
    static constexpr double kRetryStampWaitLimit = 2.0;
    // Longest wait for another program's clipboard text, in ms.
    static constexpr int kReadLimitMs = 1000;

private:
    struct Pending;
    void offer(const std::shared_ptr<Pending>& pending);
    // Asks the server for a fresh event, then offers (at the latest after
    // waitLimit seconds).
    void stampThenOffer(const std::shared_ptr<Pending>& pending, double waitLimit);
    // Whether the clipboard's owner is a window of Qt's connection.
    bool ownsClipboard() const;
    // The owner's text as UTF8_STRING, else STRING, within kReadLimitMs.
    std::optional<QString> readForeignText();
    // The answer to a conversion asked for on readWindow_: true with the text
    // (none when refused), false when the owner did not answer in time.
    bool awaitConversion(const QDeadlineTimer& deadline, std::optional<QByteArray>& bytes);
    // The next event for readWindow_ of the given type before the deadline.
    bool nextReadEvent(int type, const QDeadlineTimer& deadline, XEvent& event);

    PasteScheduler& scheduler_;
    std::function<void(quint64)> onRead_;
    // The requestor of the clipboard request Qt is answering.
    quint64 requestor_ = 0;
    unsigned long clipboardAtom_ = 0;
    QWindow* stampWindow_ = nullptr;
    Display* dpy_ = nullptr;
    unsigned long stampAtom_ = 0;
    unsigned long readWindow_ = 0;
    unsigned long readAtom_ = 0;
    std::shared_ptr<Pending> pending_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace varnel
