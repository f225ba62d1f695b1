/*
 * Decides at start-up whether this process runs as the user's one instance, and carries
 * single-byte messages from later launches to it. acquire() tries this user's Unix socket first,
 * then binds the TCP port, and only when that bind fails asks who holds the port. Both listeners
 * lead to the same end: the peer's uid is checked, one block is read, handleBlock() acts on its
 * first byte, and the connection is torn down. Toggles pass a time window there and are counted
 * until setToggleHandler() supplies a handler. The handlers are posted to the event loop, so a
 * running QCoreApplication is needed for anything received to take effect.
 */
#include "core/startup/SingleInstanceLock.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "core/startup/TerminationSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

namespace {

// Ends a served connection with a reset, so the server side leaves no
// TIME_WAIT entry on the instance port behind.
void destroyConnection(QTcpSocket* connection) {
    // The descriptor has to be read before abort(), which closes the socket; the linger option
    // must be on the descriptor at the moment it closes. A value of -1 means Qt has closed it
    // already, and then only the object is left to dispose of.
    const qintptr fd = connection->socketDescriptor();
    if (fd >= 0) {
        // Linger on with a timeout of 0 makes the kernel discard unsent data and send RST at close
        // instead of the usual FIN exchange.
        const linger noLinger{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    }
    connection->abort();
    // The disconnected signal may have scheduled this deletion already; Qt accepts repeated
    // deleteLater() calls on one object.
    connection->deleteLater();
}

// Milliseconds since the first call, not since boot or the epoch, so the first reading is about 0.
// Only differences between readings mean anything, and changes to the wall clock don't affect
// them.
qint64 monotonicNowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
}  // namespace

// nowMs_ must hold a callable from the start, because handleBlock() calls it without a check.
SingleInstanceLock::SingleInstanceLock() : nowMs_(&monotonicNowMs) {}

SingleInstanceLock& SingleInstanceLock::instance() {
    static SingleInstanceLock lock;
    return lock;
}

// Toggles counted while no handler was set are replayed here, one posted call for each: with 3
// queued, the handler runs three times after control returns to the event loop, not inside this
// call. Passing an empty function removes the handler and leaves the count as it is.
void SingleInstanceLock::setToggleHandler(std::function<void()> onToggle) {
    onToggle_ = std::move(onToggle);
    if (!onToggle_ || queuedToggles_ == 0) return;
    // The count goes back to 0 before anything is posted, so setting a handler again can't replay
    // the same toggles.
    const int queued = std::exchange(queuedToggles_, 0);
    AppLog::debugPrint(QStringLiteral("[main] toggle-recording: обработчик готов — выполняю отложенные сигналы: ") + QString::number(queued));
    // The posted calls hold their own copy of the handler, so replacing or clearing onToggle_
    // before they run doesn't change what they call.
    auto toggle = onToggle_;
    for (int i = 0; i < queued; ++i) QTimer::singleShot(0, QCoreApplication::instance(), [toggle] { toggle(); });
}

// Not just for tests: acquire() calls it before it opens its listeners, so a new primary starts
// with no earlier toggle to measure against. Queued toggles are discarded, but the handlers and
// the clock stay.
void SingleInstanceLock::resetDebounceForTesting() {
    lastToggleMs_.reset();
    droppedToggles_ = 0;
    queuedToggles_ = 0;
}

// Returns at once; the future finishes when the connection has ended, not when the byte is
// written. A connection error reaches the caller as a VarnelError inside the future.
QFuture<void> SingleInstanceLock::sendByteTcp(char byte) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The application owns the socket because it has to outlive this function; finish() schedules
    // its deletion earlier than that.
    auto* socket = new QTcpSocket(QCoreApplication::instance());
    auto done = std::make_shared<bool>(false);
    auto finish = [promise, done, socket](const QString& error) {
        // One connection can report both errorOccurred and disconnected. The shared flag lets the
        // first one settle the promise, since a promise must not be finished twice.
        if (*done) return;
        *done = true;
        if (!error.isEmpty()) promise->setException(std::make_exception_ptr(VarnelError(error)));
        promise->finish();
        socket->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, byte] {
        socket->write(&byte, 1);
        socket->flush();
        // Our socket stays open until the server has closed its side (or a
        // second has passed), so the server can still see who owns it.
        QTimer::singleShot(1000, socket, [socket] { socket->disconnectFromHost(); });
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [finish] { finish(QString()); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish, socket](QAbstractSocket::SocketError e) {
        // The server closing its side after our byte is not a failure.
        if (e == QAbstractSocket::RemoteHostClosedError && socket->bytesToWrite() == 0) {
            // An empty error string is how finish() is told of success. The server's reset can
            // arrive here as a remote close, and with no bytes left to write our byte had already
            // gone out.
            finish(QString());
            return;
        }
        finish(socket->errorString());
    });
    socket->connectToHost(QHostAddress::LocalHost, kPort);
    return promise->future();
}

// Blocks the calling thread, for up to about 1 s to connect and another 1 s to write, so no event
// loop is needed. The error pointer may be null; it is filled only when the result is not
// delivered.
SingleInstanceLock::LocalReach SingleInstanceLock::sendByteLocal(char byte, QString* error) {
    // The byte is written and the connection closed at once, the server
    // checks who sent it.
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(1000)) {
        if (error) *error = socket.errorString();
        // The distinction matters to acquire(): absent and refused let listenLocal() remove the
        // socket name, while busy makes the new launch exit. A timeout therefore must not be
        // counted as refused, or a slow but live instance would lose its socket file.
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError: return LocalReach::absent;
        case QLocalSocket::ConnectionRefusedError: return LocalReach::refused;
        case QLocalSocket::SocketTimeoutError: return LocalReach::busy;
        default: return LocalReach::unreachable;
        }
    }
    const bool written = socket.write(&byte, 1) == 1 && socket.waitForBytesWritten(1000);
    if (!written && error) *error = socket.errorString();
    socket.disconnectFromServer();
    // Connected, so an instance listens there even when the byte was lost.
    return written ? LocalReach::delivered : LocalReach::busy;
}

// An empty result covers both an unreadable table and no listener on the port. Callers therefore
// treat only a known, different uid as another user's instance and otherwise go on to try the
// port.
std::optional<unsigned> SingleInstanceLock::portOwnerUid() {
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly)) return std::nullopt;
    return loopbackListenerUid(QString::fromLatin1(tcp.readAll()), kPort);
}

QFuture<void> SingleInstanceLock::sendByte(char byte) {
    // This user's Unix socket first.
    if (sendByteLocal(byte) == LocalReach::delivered) return readyFuture();
    // No socket (another runtime folder, an older instance): the TCP port,
    // which is one for every user of the machine. Another user's instance
    // there is none of ours: it would drop the byte unread.
    if (const auto owner = portOwnerUid(); owner && *owner != ::getuid()) {
        return failedFuture<void>(std::make_exception_ptr(VarnelError(
            QStringLiteral("порт 45821 занят экземпляром другого пользователя (uid ") + QString::number(*owner) + u')')));
    }
    return sendByteTcp(byte);
}

// The coroutine catches every std::exception and only logs it, so the caller can wait on the
// future without handling errors. The lambda has no captures, so nothing is lost when the lambda
// object itself is gone before the coroutine resumes.
QFuture<void> SingleInstanceLock::forwardToggle() {
    return []() -> CoTask {
        try {
            co_await sendByte(kToggleByte);
            AppLog::debugPrint(QStringLiteral("[main] Сигнал 2 отправлен запущенному экземпляру"));
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[main] Не удалось отправить сигнал 2 (экземпляр не запущен?): ") + errorText(e));
        }
    }();
}

// The order is: this user's socket, the port, the port's owner, and last a byte sent over the
// port. The first three steps run synchronously and return finished futures; only the last one has
// to wait for the event loop.
QFuture<bool> SingleInstanceLock::acquire() {
    // This user's instance answers on its own socket, whoever holds the port
    // (another user's instance may have held it when ours started). Its name
    // is stale only when a connection to it is refused.
    QString localError;
    const LocalReach reach = sendByteLocal(kShowByte, &localError);
    if (reach == LocalReach::delivered) {
        AppLog::debugPrint(QStringLiteral("[main] Живой экземпляр ответил — сигнал фокуса отправлен, выходим"));
        return readyFuture(false);
    }
    if (reach == LocalReach::busy) {
        AppLog::debugPrint(QStringLiteral("[main] Экземпляр этого пользователя слушает Unix-сокет, но не принял сигнал (") +
                           localError + QStringLiteral(") — второй экземпляр не запускаем, выходим"));
        return readyFuture(false);
    }
    // Carries the verdict of the first connection attempt to listenLocal(). With unreachable it is
    // false, because a failure of an unknown kind doesn't prove that nobody listens there.
    const bool nameFree = reach == LocalReach::absent || reach == LocalReach::refused;
    if (reach == LocalReach::unreachable) {
        AppLog::debugPrint(QStringLiteral("[main] Unix-сокет экземпляра недоступен (") + localError +
                           QStringLiteral(") — его имя не трогаем"));
    }
    auto* server = new QTcpServer(QCoreApplication::instance());
    if (server->listen(QHostAddress::LocalHost, kPort)) {
        // server_ is set only after a successful bind, which is what isBound() reports. The object
        // belongs to the application, and close() disposes of it sooner.
        server_ = server;
        AppLog::debugPrint(QStringLiteral("[main] Single-instance lock получен (порт 45821)"));
        resetDebounceForTesting();
        listenLocal(nameFree);
        // Connecting after listen() loses nothing, because newConnection is emitted from the event
        // loop. One signal may stand for several waiting connections, so the slot drains them all.
        QObject::connect(server, &QTcpServer::newConnection, server, [this, server] {
            while (QTcpSocket* connection = server->nextPendingConnection()) serve(connection);
        });
        QObject::connect(server, &QTcpServer::acceptError, server, [server](QAbstractSocket::SocketError) {
            AppLog::debugPrint(QStringLiteral("[main] Single-instance server error: ") + server->errorString() + u'\n');
        });
        TerminationSignals::install();
        return readyFuture(true);
    }
    // The error is copied out first because the server object is given up just below, and the text
    // is still needed for the failure message.
    const QAbstractSocket::SocketError error = server->serverError();
    const QString errorString = server->errorString();
    server->deleteLater();
    // Errors that Qt can't classify fail the future. Classified ones, such as an address already
    // in use, lead on to asking who holds the port.
    if (error == QAbstractSocket::UnknownSocketError) {
        return failedFuture<bool>(std::make_exception_ptr(StateError(QStringLiteral("single-instance bind: ") + errorString)));
    }
    AppLog::debugPrint(QStringLiteral("[main] Порт 45821: bind не удался — проверяю живой экземпляр..."));
    // Only an instance of this user counts: with another user's instance on
    // the port (fast user switching, a shared workstation) this one runs,
    // its own Unix socket the lock its later launches find.
    if (const auto owner = portOwnerUid(); owner && *owner != ::getuid()) {
        AppLog::debugPrint(QStringLiteral("[main] Порт 45821 занят экземпляром другого пользователя (uid ") +
                           QString::number(*owner) + QStringLiteral(") — стартуем с Unix-сокетом этого пользователя"));
        resetDebounceForTesting();
        // On this path server_ stays null, so isBound() is false even though acquire() yields
        // true.
        listenLocal(nameFree);
        TerminationSignals::install();
        return readyFuture(true);
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // The promise is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures live in the lambda object, which is destroyed at the end of this
    // statement, before the coroutine resumes.
    [](std::shared_ptr<QPromise<bool>> promise) -> CoTask {
        bool primary = false;
        try {
            co_await sendByteTcp(kShowByte);
            AppLog::debugPrint(QStringLiteral("[main] Живой экземпляр ответил — сигнал фокуса отправлен, выходим"));
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[main] На порту никто не отвечает (") + errorText(e) +
                  QStringLiteral(") — spurious bind-failure, стартуем без single-instance lock"));
            // A failed send is turned into a result and not passed on, so this future always
            // carries a value: false when the byte got through, true when nobody answered.
            primary = true;
        }
        promise->addResult(primary);
        promise->finish();
    }(promise);
    return promise->future();
}

// Sender and listener each work the path out from their own environment and meet only if both see
// the same XDG_RUNTIME_DIR. For uid 1000 with /run/user/1000 it is
// /run/user/1000/varnel/instance.sock; with the variable unset or empty it is
// /tmp/varnel-1000/instance.sock.
QString SingleInstanceLock::socketPath() {
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    const QString folder = runtime.isEmpty() ? QStringLiteral("/tmp/varnel-") + QString::number(::getuid())
                                             : runtime + QStringLiteral("/varnel");
    return folder + QStringLiteral("/instance.sock");
}

// The kernel records these credentials when the connection is made, so they can be read even after
// the client has closed its end.
std::optional<unsigned> SingleInstanceLock::unixPeerUid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return std::nullopt;
    return static_cast<unsigned>(cred.uid);
}

// Each failure is logged and leaves localServer_ null; nothing is reported to acquire(), which
// carries on as primary. The folder is checked before its mode is changed or a socket name in it
// removed, so neither happens in a folder that belongs to someone else.
void SingleInstanceLock::listenLocal(bool nameFree) {
    const QString path = socketPath();
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    // The folder is ours alone: created 0700, and an existing one must belong
    // to this user (its mode is set back to 0700).
    if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) {
        AppLog::debugPrint(QStringLiteral("[main] Single-instance: папка сокета недоступна: ") + folder + QStringLiteral(" — только TCP"));
        return;
    }
    struct stat st {};
    // lstat doesn't follow a symbolic link, so a link put in the folder's place fails the
    // directory test even if it points to a folder of ours. This matters under /tmp, where any
    // user can create names.
    if (::lstat(folderName.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        AppLog::debugPrint(QStringLiteral("[main] Single-instance: папка сокета принадлежит не нам: ") + folder + QStringLiteral(" — только TCP"));
        return;
    }
    if ((st.st_mode & 0777) != 0700) ::chmod(folderName.constData(), 0700);
    // A name nobody answered on (the connection was refused) is a leftover;
    // any other is left to whoever may still listen there.
    if (nameFree) QLocalServer::removeServer(path);
    auto* server = new QLocalServer(QCoreApplication::instance());
    // Has to be set before listen(), since the access rights are applied when the socket is
    // created.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        AppLog::debugPrint(QStringLiteral("[main] Single-instance: Unix-сокет не открыт (") + server->errorString() + QStringLiteral(") — только TCP"));
        server->deleteLater();
        return;
    }
    localServer_ = server;
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
        while (QLocalSocket* connection = server->nextPendingConnection()) serveLocal(connection);
    });
}

void SingleInstanceLock::serveLocal(QLocalSocket* connection) {
    // Pending connections are children of the server. Once detached, a connection outlives close()
    // and must delete itself, which is what the disconnected handler is for.
    connection->setParent(nullptr);
    QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    // Checked before any byte is read; an unknown uid is refused just like a foreign one.
    const auto uid = unixPeerUid(static_cast<int>(connection->socketDescriptor()));
    if (!uid || *uid != ::getuid()) {
        AppLog::debugPrint(QStringLiteral("[main] Single-instance: соединение через Unix-сокет отклонено (uid ") +
              (uid ? QString::number(*uid) : QStringLiteral("неизвестен")) + QStringLiteral(" ≠ ") + QString::number(::getuid()) + u')');
        connection->abort();
        connection->deleteLater();
        return;
    }
    // Shared between the signal handler and the direct call at the end, so one connection delivers
    // at most one block, whatever else arrives on it.
    auto handled = std::make_shared<bool>(false);
    auto onData = [this, connection, handled] {
        if (*handled) return;
        const QByteArray block = connection->readAll();
        if (block.isEmpty()) return;
        *handled = true;
        handleBlock(block);
        connection->abort();
        connection->deleteLater();
    };
    QObject::connect(connection, &QLocalSocket::readyRead, connection, onData);
    // Bytes buffered before readyRead was connected may bring no further signal, so they are taken
    // here.
    if (connection->bytesAvailable() > 0) onData();
}

std::optional<unsigned> SingleInstanceLock::loopbackPeerUid(const QString& procNetTcp, quint16 peerPort,
                                                            quint16 serverPort) {
    // Lines: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    // The peer's own socket has local = 127.0.0.1:peerPort, remote = 127.0.0.1:serverPort.
    const QString local = QStringLiteral("0100007F:%1").arg(peerPort, 4, 16, QLatin1Char('0')).toUpper();
    // The table holds a line for each end of a loopback connection, with the addresses swapped.
    // Requiring the peer's port on the local side and ours on the remote side picks the client's
    // line; the other one would give our own uid.
    const QString remote = QStringLiteral("0100007F:%1").arg(serverPort, 4, 16, QLatin1Char('0')).toUpper();
    for (const QString& line : procNetTcp.split(u'\n')) {
        // The kernel pads its columns with spaces, and simplified() reduces each run to one so
        // that the indexes hold: 1 local, 2 remote, 3 state, 7 uid, 9 inode. The heading line is
        // passed over because its words match no address.
        const QStringList cols = line.simplified().split(u' ');
        if (cols.size() < 8) continue;
        if (cols.at(1).toUpper() != local || cols.at(2).toUpper() != remote) continue;
        bool ok = false;
        const unsigned uid = cols.at(7).toUInt(&ok);
        // A closed socket waiting out its last state keeps a line with uid 0
        // and inode 0: nobody can be said to own it.
        if (cols.size() > 9 && cols.at(9) == QLatin1String("0")) return std::nullopt;
        if (ok) return uid;
    }
    return std::nullopt;
}

std::optional<unsigned> SingleInstanceLock::loopbackListenerUid(const QString& procNetTcp, quint16 port) {
    // The listening socket (state 0A) bound to 127.0.0.1:port or to any address.
    const QString loopback = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    const QString any = QStringLiteral("00000000:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QString& line : procNetTcp.split(u'\n')) {
        const QStringList cols = line.simplified().split(u' ');
        if (cols.size() < 8 || cols.at(3) != QLatin1String("0A")) continue;
        const QString local = cols.at(1).toUpper();
        if (local != loopback && local != any) continue;
        bool ok = false;
        const unsigned uid = cols.at(7).toUInt(&ok);
        if (ok) return uid;
    }
    return std::nullopt;
}

// Refuses whenever ownership can't be shown, including when the table can't be read. The peer's
// socket has to be still open at this moment, which is why sendByteTcp() holds its side open after
// writing.
bool SingleInstanceLock::peerIsSameUser(QTcpSocket* connection) const {
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly)) return false;
    const auto uid = loopbackPeerUid(QString::fromLatin1(tcp.readAll()), connection->peerPort(), kPort);
    if (uid && *uid == ::getuid()) return true;
    if (!uid) {
        AppLog::debugPrint(QStringLiteral("[main] Single-instance: соединение с порта ") + QString::number(connection->peerPort()) +
              QStringLiteral(" отброшено: владельца не удалось проверить (клиент уже закрылся?). "
                             "Для внешнего триггера используйте `varnel --toggle-recording`"));
        return false;
    }
    AppLog::debugPrint(QStringLiteral("[main] Single-instance: соединение с порта ") + QString::number(connection->peerPort()) +
          QStringLiteral(" отклонено (uid ") + QString::number(*uid) + QStringLiteral(" ≠ ") + QString::number(::getuid()) + u')');
    return false;
}

// Same course as serveLocal(), except that the peer's uid comes from the /proc table, and each
// connection served or refused ends in a reset.
void SingleInstanceLock::serve(QTcpSocket* connection) {
    connection->setParent(nullptr);
    QObject::connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    if (!peerIsSameUser(connection)) {
        destroyConnection(connection);
        return;
    }
    QObject::connect(connection, &QTcpSocket::errorOccurred, connection, [connection](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError) connection->abort();
    });
    auto handled = std::make_shared<bool>(false);
    auto onData = [this, connection, handled] {
        if (*handled) return;
        const QByteArray block = connection->readAll();
        if (block.isEmpty()) return;
        *handled = true;
        handleBlock(block);
        destroyConnection(connection);
    };
    QObject::connect(connection, &QTcpSocket::readyRead, connection, onData);
    if (connection->bytesAvailable() > 0) onData();
}

// Only the first byte counts. A first byte of 2 is a toggle; any other value, and an empty block
// too, is taken as a request to show the window.
void SingleInstanceLock::handleBlock(const QByteArray& block) {
    if (!block.isEmpty() && block.at(0) == kToggleByte) {
        const qint64 now = nowMs_();
        // The window runs from the last accepted toggle, and dropped ones don't extend it. After
        // one accepted at 1000 ms, those at 1200 and 1399 are dropped and one at 1400 is accepted,
        // since 400 < 400 is false. lastToggleMs_ is optional because the clock starts near 0: a
        // plain 0 would make the very first toggle look like a repeat.
        if (lastToggleMs_ && now - *lastToggleMs_ < kToggleWindowMs) {
            const qint64 elapsed = now - *lastToggleMs_;
            // Only the first drop of a run is logged, so a key on auto-repeat can't flood the log;
            // the total is logged with the next accepted toggle.
            if (droppedToggles_++ == 0) {
                AppLog::debugPrint(QStringLiteral("[main] toggle-recording отброшен: ") + QString::number(elapsed) +
                      QStringLiteral("мс с предыдущего (<400мс) — похоже на автоповтор системного биндинга. "
                                     "Проверьте, не назначена ли эта же комбинация в настройках клавиатуры окружения: "
                                     "evdev-хоткей ловит её сам, дублирующий биндинг создаёт гонки"));
            }
            return;
        }
        if (droppedToggles_ > 0) {
            AppLog::debugPrint(QStringLiteral("[main] toggle-recording: подавлено дублей — ") + QString::number(droppedToggles_));
            droppedToggles_ = 0;
        }
        lastToggleMs_ = now;
        AppLog::debugPrint(QStringLiteral("[main] Получен сигнал toggle-recording (внешний hotkey-триггер, напр. Wayland-компоузитор)"));
        if (onToggle_) {
            auto toggle = onToggle_;
            // Posted instead of called, so the connection is torn down before the handler runs and
            // a slow handler doesn't hold up the sender.
            QTimer::singleShot(0, QCoreApplication::instance(), [toggle] { toggle(); });
        } else if (queuedToggles_ < kMaxQueuedToggles) {
            ++queuedToggles_;
            AppLog::debugPrint(QStringLiteral("[main] toggle-recording: обработчик ещё не готов — сигнал поставлен в очередь"));
        }
        return;
    }
    AppLog::debugPrint(QStringLiteral("[main] Получен сигнал повторного запуска — показываем окно"));
    // Unlike toggles, a show request that arrives before its handler is set is not kept.
    if (onShow_) {
        auto show = onShow_;
        QTimer::singleShot(0, QCoreApplication::instance(), [show] { show(); });
    }
}

// Can be called repeatedly: each pointer is cleared, so a second call finds nothing to do.
// Connections already accepted are not closed here, and handlers and queued toggles stay.
QFuture<void> SingleInstanceLock::close() {
    if (localServer_) {
        // Read first, because close() clears the server's name.
        const QString path = localServer_->fullServerName();
        localServer_->close();
        localServer_->deleteLater();
        localServer_ = nullptr;
        QFile::remove(path);
    }
    if (server_) {
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
    return readyFuture();
}

}  // namespace varnel
