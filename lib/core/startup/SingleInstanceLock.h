#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace varnel {

// One App process per user: the first process listens on 127.0.0.1:45821;
// a later launch sends it one byte (1 = show the window, 2 = toggle
// dictation) and exits. The sender keeps its socket open until the server
// closes the connection (at most 1 s), so that its owner can be checked. Connections whose peer socket belongs to another
// user are dropped unread. Toggles less than 400 ms (monotonic clock) after
// the last accepted toggle are dropped.
class SingleInstanceLock {
public:
    static constexpr quint16 kPort = 45821;
    static constexpr qint64 kToggleWindowMs = 400;
    static constexpr char kShowByte = 1;
    static constexpr char kToggleByte = 2;

    static SingleInstanceLock& instance();

    // True: run as the primary instance (with the lock, or without it when
    // the port is held by something that does not answer). False: a live
    // instance was told to show its window; the caller exits with 0.
    QFuture<bool> acquire();
    // Sends the toggle byte to a running instance; never fails.
    static QFuture<void> forwardToggle();

    // What a received block makes the server do.
    void setToggleHandler(std::function<void()> onToggle) { onToggle_ = std::move(onToggle); }
    void setShowHandler(std::function<void()> onShow) { onShow_ = std::move(onShow); }

    // The "socket" teardown step: closes the server and empties the slot.
    QFuture<void> close();
    bool isBound() const { return server_ != nullptr; }

    // The handling of one received block (shared by all connections).
    void handleBlock(const QByteArray& block);
    // The uid owning the loopback connection from peerPort to serverPort in
    // a /proc/net/tcp text; none when no such line exists.
    static std::optional<unsigned> loopbackPeerUid(const QString& procNetTcp, quint16 peerPort, quint16 serverPort);

    void setMonotonicClockForTesting(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }
    void resetDebounceForTesting();

private:
    SingleInstanceLock();
    void serve(QTcpSocket* connection);
    bool peerIsSameUser(QTcpSocket* connection) const;
    static QFuture<void> sendByte(char byte);

    QTcpServer* server_ = nullptr;
    std::optional<qint64> lastToggleMs_;
    int droppedToggles_ = 0;
    std::function<void()> onToggle_;
    std::function<void()> onShow_;
    std::function<qint64()> nowMs_;
};

}  // namespace varnel
