#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

class QObject;

namespace varnel {

// A native receive port for the hotkey library's key events: the library
// posts one integer message per event through post(), from its own thread;
// the port hands the integer to its listener on the main loop, in posting
// order. Made and closed on the main thread.
class HotkeyReceivePort {
public:
    // The message record of one 64-bit integer (kind 3).
    struct IntegerMessage {
        qint32 kind;
        qint32 padding;
        qint64 value;
    };
    static constexpr qint32 kIntegerKind = 3;

    using Listener = std::function<void(qint64)>;

    explicit HotkeyReceivePort(Listener listener);
    ~HotkeyReceivePort();
    HotkeyReceivePort(const HotkeyReceivePort&) = delete;
    HotkeyReceivePort& operator=(const HotkeyReceivePort&) = delete;

    // The number the library is given; never 0.
    qint64 nativePort() const { return id_; }
    bool isOpen() const;
    // Stops delivery: messages posted later are refused, queued ones dropped.
    void close();

    // The post function handed to the library: callable from any thread,
    // never waits for the main loop. False when the port is closed or the
    // message is not an integer.
    static bool post(qint64 port, IntegerMessage* message);
    // Ports open in this process.
    static int openCount();

    struct State;

private:
    qint64 id_;
    std::shared_ptr<State> state_;
};

}  // namespace varnel
