#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QTcpServer;
class QTcpSocket;

namespace varnel {

// One App process per user: the first process listens on 127.0.0.1:45821
// (the lock) and on the Unix socket "instance.sock" in a folder of its own
// under $XDG_RUNTIME_DIR ("varnel", mode 0700; /tmp/varnel-<uid> without
// one). A later launch sends it one byte (1 = show the window, 2 = toggle
// dictation) and exits. A launch asks this user's socket before anything
// else, so it finds its user's instance whoever holds the port; the socket's
// name is taken over only when a connection to it is refused. Senders use the Unix socket, whose peer is checked
// with SO_PEERCRED, so a client may write its byte and close at once; only
// when the socket cannot be reached do they fall back to the TCP port and
// keep their connection open until the server closes it (at most 1 s); a
// port held by another user's process (read from /proc/net/tcp) is no
// instance of this user, and a launch then runs with only its Unix socket.
// On
// the TCP port a byte is served only when the peer's socket is found in
// /proc/net/tcp under this user's uid: a peer of another user, or one that
// has already closed and so cannot be verified, is dropped unread. Toggles
// less than 400 ms (monotonic clock) after the last accepted toggle are
// dropped.
class SingleInstanceLock {
public:
    static constexpr quint16 kPort = 45821;
    static constexpr qint64 kToggleWindowMs = 400;
    static constexpr char kShowByte = 1;
    static constexpr char kToggleByte = 2;
    static constexpr int kMaxQueuedToggles = 8;

    static SingleInstanceLock& instance();

    // True: run as the primary instance (with the lock, or without it when
    // the port is held by something that does not answer). False: a live
    // instance was told to show its window; the caller exits with 0.
    QFuture<bool> acquire();
    // Sends the toggle byte to a running instance; never fails.
    static QFuture<void> forwardToggle();

    // What a received block makes the server do. Toggles accepted before the
    // toggle handler is set (start-up sets it late) wait for it and run, in
    // their order, as soon as it is set.
    void setToggleHandler(std::function<void()> onToggle);
    int queuedTogglesForTesting() const { return queuedToggles_; }
    void setShowHandler(std::function<void()> onShow) { onShow_ = std::move(onShow); }

    // The "socket" teardown step: closes the server and empties the slot.
    QFuture<void> close();
    bool isBound() const { return server_ != nullptr; }

    // The handling of one received block (shared by all connections).
    void handleBlock(const QByteArray& block);
    // The uid owning the loopback connection from peerPort to serverPort in
    // a /proc/net/tcp text; none when no such line exists or the line belongs
    // to no open socket (inode 0: the peer has closed, its owner is unknown).
    static std::optional<unsigned> loopbackPeerUid(const QString& procNetTcp, quint16 peerPort, quint16 serverPort);
    // The uid owning the socket that listens on the loopback port in a
    // /proc/net/tcp text; none when nothing listens there.
    static std::optional<unsigned> loopbackListenerUid(const QString& procNetTcp, quint16 port);
    // The Unix socket of this user: "<runtime folder>/varnel/instance.sock".
    static QString socketPath();
    // The uid of the process at the other end of a connected Unix socket.
    static std::optional<unsigned> unixPeerUid(int fd);

    void setMonotonicClockForTesting(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }
    void resetDebounceForTesting();

private:
    SingleInstanceLock();
    void serve(QTcpSocket* connection);
    void serveLocal(QLocalSocket* connection);
    bool peerIsSameUser(QTcpSocket* connection) const;
    // nameFree: the socket name may be taken over (nothing there, or a
    // connection to it was refused).
    void listenLocal(bool nameFree);
    static QFuture<void> sendByte(char byte);
    // How a byte sent to this user's socket fared: delivered; no socket file;
    // refused (the name is stale); an instance listens but took nothing in
    // time (busy); or the socket could not be tried (unreachable).
    enum class LocalReach { delivered, absent, refused, busy, unreachable };
    static LocalReach sendByteLocal(char byte, QString* error = nullptr);
    static std::optional<unsigned> portOwnerUid();
    static QFuture<void> sendByteTcp(char byte);

    QTcpServer* server_ = nullptr;
    QLocalServer* localServer_ = nullptr;
    std::optional<qint64> lastToggleMs_;
    int droppedToggles_ = 0;
    int queuedToggles_ = 0;
    std::function<void()> onToggle_;
    std::function<void()> onShow_;
    std::function<qint64()> nowMs_;
};

}  // namespace varnel
