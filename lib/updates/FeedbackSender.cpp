/*
 * Posts a ZIP bundle and its report's fields as a signed multipart form, retries, and falls back
 * to a file on disk. send starts runSend, which checks the endpoint, reads the key and calls post
 * for each attempt. post turns a server answer into a result and a missing answer into a
 * FeedbackNetworkError; that split later decides between error and offlineSaved. A result other
 * than sent is returned only after runSave has written the bundle and offered its path to the
 * clipboard. send and saveLocally use shared_from_this, so a shared_ptr must already own the
 * sender.
 */
#include "updates/FeedbackSender.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/startup/CoTask.h"
#include "platform/ClipboardPort.h"
#include "runtime/RuntimeBuildValues.h"
#include "storage/LocalDateTime.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

namespace {
const QString kSendTag = QStringLiteral("feedback-send");

void sendSay(const QString& text) { AppLog::debugPrint(QStringLiteral("[feedback-send] ") + text); }

// A failure without an answer: the connection failed or no head came in time.
class FeedbackNetworkError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The owner of the exchanges' managers, deleted by a post routine while the
// application still stands (Qt's HTTP thread delivers through it).
QPointer<QObject>& exchangesOwner() {
    static QPointer<QObject> owner;
    return owner;
}
// Managers still at work are children of the owner and go with it. The QPointer then reads null,
// so a second run deletes nothing.
void endExchanges() { delete exchangesOwner().data(); }
QObject* exchanges() {
    QPointer<QObject>& owner = exchangesOwner();
    // Without an application no owner is made and the caller gets null. The routine is registered
    // together with a new owner, not on each call.
    if (!owner && QCoreApplication::instance()) {
        owner = new QObject;
        qAddPostRoutine(&endExchanges);
    }
    return owner.data();
}

// The promise is shared because it must outlive this call: the timer's slot holds it and finishes
// it once ms milliseconds have passed.
QFuture<void> timerDelay(int ms) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), [promise] { promise->finish(); });
    return promise->future();
}

// Wipes a copy of the key when it goes.
struct KeyText {
    QByteArray bytes;
    ~KeyText() {
        // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
        // optimised away. data() detaches a shared QByteArray, so the key should be moved in, as
        // runSend does, and not copied.
        if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
};

// The name goes between the quotes unescaped, so pass plain literals without quotes or line
// breaks.
QHttpPart textPart(const char* name, const QString& value) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(QLatin1String(name)));
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
    part.setBody(value.toUtf8());
    return part;
}

// zip and report are taken by value, so they stay in the coroutine through the retries and pauses
// after send has returned.
CoResult<FeedbackSendResult> runSend(std::shared_ptr<FeedbackSender> self, QByteArray zip, FeedbackReport report,
                                     std::optional<QString> email) {
    const auto log = self->logger();
    // Dumped once, so the form field and the signature of every attempt are made from the same
    // text.
    const QString meta = QString::fromStdString(report.toJson().dump());
    log->log(kSendTag, QStringLiteral("Отправка: %1 байт ZIP, meta %2 байт, type=%3")
                       .arg(zip.size())
                       .arg(meta.toUtf8().size())
                       .arg(enumId(report.type())));
    sendSay(QStringLiteral("Отправка %1 байт...").arg(zip.size()));

    // Nothing goes out without a safe endpoint and a usable key.
    QString why;
    KeyText key;
    const QString endpoint = self->endpoint();
    if (endpoint.isEmpty()) {
        why = QStringLiteral("адрес отправки не задан");
    } else if (!FeedbackSender::isSecureEndpoint(endpoint)) {
        why = QStringLiteral("адрес отправки не https: ") + endpoint;
    } else if (std::optional<QByteArray> k = FeedbackSender::readSigningKey(self->options().keyFile, &why)) {
        key.bytes = std::move(*k);
    }
    // An empty key stands for each of the refusals above, and why holds the one that applied;
    // readSigningKey returns either 64 digits or nothing.
    if (key.bytes.isEmpty()) {
        log->log(kSendTag, why);
        QFuture<QString> saving = self->saveLocally(zip);
        // Keeps the default status, error. Having no httpStatus and no message tells it from a
        // refusal by the server, which carries both.
        FeedbackSendResult result;
        result.savedPath = co_await saving;
        log->log(kSendTag, QStringLiteral("Отправка не настроена — сохранено локально"));
        co_return result;
    }

    // The latest refusal. A network failure on a later attempt does not clear it, so a 503
    // followed by a lost connection ends as error with httpStatus 503, not as offlineSaved.
    std::optional<FeedbackSendResult> lastAnswer;
    for (int attempt = 1; attempt <= FeedbackSender::kAttempts; ++attempt) {
        bool stop = false;
        try {
            QFuture<FeedbackSendResult> posting = self->post(zip, report, meta, email, key.bytes);
            FeedbackSendResult result = co_await posting;
            if (result.status == FeedbackSendStatus::sent) {
                log->log(kSendTag, QStringLiteral("Отправлено: ref=") + result.reference.value_or(QStringLiteral("null")));
                co_return result;
            }
            log->log(kSendTag, QStringLiteral("Попытка %1/%2: %3").arg(attempt).arg(FeedbackSender::kAttempts).arg(result.message.value_or(QString())));
            // A 4xx ends the loop, since another attempt would send the same form again. Other
            // refusals, such as 500 or a 302, are tried again while attempts remain.
            stop = result.httpStatus && *result.httpStatus >= 400 && *result.httpStatus <= 499;
            lastAnswer = std::move(result);
        } catch (const FeedbackNetworkError& e) {
            log->log(kSendTag, QStringLiteral("Попытка %1/%2 (сеть): %3").arg(attempt).arg(FeedbackSender::kAttempts).arg(e.message()));
            sendSay(QStringLiteral("Сетевая ошибка (%1/%2): %3").arg(attempt).arg(FeedbackSender::kAttempts).arg(e.message()));
        }
        // Leaves before the pause, so the bundle is saved without a further wait.
        if (stop || attempt == FeedbackSender::kAttempts) break;
        const FeedbackSender::Delay& delay = self->options().delay;
        // The pause grows with the attempt: 2000 ms after the first, 4000 ms after the second. It
        // stands after the try block because co_await may not be used inside a catch handler, and
        // both kinds of failure need it.
        QFuture<void> pause = delay ? delay(attempt * 2000) : timerDelay(attempt * 2000);
        co_await pause;
    }

    QFuture<QString> saving = self->saveLocally(zip);
    const QString path = co_await saving;
    FeedbackSendResult result;
    result.savedPath = path;
    if (lastAnswer) {
        log->log(kSendTag, QStringLiteral("Сервер отклонил: %1; сохранено локально").arg(lastAnswer->message.value_or(QString())));
        result.status = FeedbackSendStatus::error;
        result.message = lastAnswer->message;
        result.httpStatus = lastAnswer->httpStatus;
    } else {
        log->log(kSendTag, QStringLiteral("Нет связи — сохранено локально (offline)"));
        result.status = FeedbackSendStatus::offlineSaved;
    }
    co_return result;
}

CoResult<QString> runSave(std::shared_ptr<FeedbackSender> self, QByteArray zip) {
    const QString folder = self->options().folder;
    // The modes asked for, 0700 here and 0600 for the file, limit the bundle to its owner, as it
    // can hold logs and system information.
    if (!AppPaths::ensureDir(folder, 0700)) {
        throw VarnelError(QStringLiteral("Не удалось создать папку %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno))));
    }
    // Makes the time usable in a file name: 10:20:30.123456 becomes 10-20-30. Without a dot,
    // indexOf gives -1 and left(-1) keeps the whole text.
    QString stamp = LocalDateTime::now().toIso().replace(QLatin1Char(':'), QLatin1Char('-'));
    stamp = stamp.left(stamp.indexOf(QLatin1Char('.')));
    // Bundles kept within one second get "-2", "-3"…: none replaces another.
    QString path = folder + QStringLiteral("/feedback_") + stamp + QStringLiteral(".zip");
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path = folder + QStringLiteral("/feedback_%1-%2.zip").arg(stamp).arg(n);
    }
    QString error;
    if (!AtomicFile::write(path, zip, 0600, &error)) throw VarnelError(QStringLiteral("Не удалось сохранить %1: %2").arg(path, error));
    self->logger()->log(kSendTag, QStringLiteral("ZIP сохранён локально: ") + path);
    sendSay(QStringLiteral("Файл сохранён: ") + path);
    // The file is already on disk here, so a clipboard failure is just printed and the path is
    // still returned. A null clipboard skips the step.
    if (const auto clipboard = self->options().clipboard) {
        try {
            QFuture<void> writing = clipboard->writeText(QStringLiteral("Отчёт обратной связи сохранён: ") + path);
            co_await writing;
        } catch (...) {
            sendSay(QStringLiteral("Не удалось скопировать путь: ") + currentErrorText());
        }
    }
    co_return path;
}

}  // namespace

FeedbackSender::FeedbackSender(std::shared_ptr<FileLogger> log, Options options)
    : log_(std::move(log)), o_(std::move(options)) {}

QString FeedbackSender::defaultKeyFile() {
    const QString built = QString::fromUtf8(buildvalues::kFeedbackKeyFile);
    return built.isEmpty() ? AppPaths::configDir() + QStringLiteral("/feedback_signing_key") : built;
}

// Takes https with any host, but plain http only to this machine: http to localhost on port 8080
// passes, http to another host name does not. QUrl gives an IPv6 host without its brackets, hence
// the bare "::1".
bool FeedbackSender::isSecureEndpoint(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return false;
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = u.host().toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost");
}

// Opens the file first and then checks the descriptor, so the checks and the read concern the same
// file even if the path is replaced meanwhile. O_NOFOLLOW makes the open fail when the path's last
// part is a symbolic link. Each failure fills why, if given, and returns nothing.
std::optional<QByteArray> FeedbackSender::readSigningKey(const QString& path, QString* why) {
    auto refuse = [why, &path](const QString& reason) -> std::optional<QByteArray> {
        if (why) *why = QStringLiteral("ключ подписи %1: %2").arg(path, reason);
        return std::nullopt;
    };
    if (path.isEmpty()) return refuse(QStringLiteral("файл не задан"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return refuse(QString::fromLocal8Bit(strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(QStringLiteral("не обычный файл"));
    }
    // A single group or other bit is enough to refuse: 0600 and 0400 pass, while 0640 leaves 040
    // under the mask and fails.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return refuse(QStringLiteral("права %1, нужен файл владельца с правами 0600").arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
    }
    // Held in a KeyText so that the buffer is wiped on each return below, also when the content is
    // refused.
    KeyText raw;
    raw.bytes.resize(256);
    const ssize_t n = ::read(fd, raw.bytes.data(), static_cast<size_t>(raw.bytes.size()));
    ::close(fd);
    if (n < 0) return refuse(QString::fromLocal8Bit(strerror(errno)));
    const char* text = raw.bytes.constData();
    qsizetype begin = 0;
    qsizetype end = n;
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // Sixty-four digits and a newline give n = 65; the trimming brings end back to 64 and the test
    // passes. An empty file gives length 0 and is refused.
    bool hex = end - begin == 64;
    for (qsizetype i = begin; hex && i < end; ++i) hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (!hex) return refuse(QStringLiteral("нужны 64 шестнадцатеричные цифры"));
    return QByteArray(text + begin, end - begin);
}

QString FeedbackSender::sign(const QString& meta, const QByteArray& keyText) {
    const QByteArray data = meta.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The key is the hex text itself, not the 32 bytes it would decode to, so the receiver must
    // key its HMAC the same way. The 32-byte digest is returned as 64 lowercase hex digits.
    if (!HMAC(EVP_sha256(), keyText.constData(), static_cast<int>(keyText.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()), digest, &length)) {
        throw VarnelError(QStringLiteral("HMAC-SHA256 не вычислен"));
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

QFuture<FeedbackSendResult> FeedbackSender::send(const QByteArray& zip, const FeedbackReport& report,
                                                 const std::optional<QString>& reporterEmail) {
    return runSend(shared_from_this(), zip, report, reporterEmail).future();
}

QFuture<QString> FeedbackSender::saveLocally(const QByteArray& zip) { return runSave(shared_from_this(), zip).future(); }

QFuture<FeedbackSendResult> FeedbackSender::post(const QByteArray& zip, const FeedbackReport& report, const QString& meta,
                                                 const std::optional<QString>& reporterEmail, const QByteArray& keyText) {
    // Shared with the finished handler, which completes it after post has returned.
    auto promise = std::make_shared<QPromise<FeedbackSendResult>>();
    promise->start();
    QFuture<FeedbackSendResult> future = promise->future();

    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(textPart("type", enumId(report.type())));
    form->append(textPart("message", report.userMessage()));
    form->append(textPart("meta", meta));
    form->append(textPart("app_version", report.appVersion()));
    if (reporterEmail && !reporterEmail->isEmpty()) form->append(textPart("reporter_email", *reporterEmail));
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\"; filename=\"feedback.zip\""));
    file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    file.setBody(zip);
    form->append(file);

    QNetworkRequest request{QUrl(o_.endpoint)};
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-App-Version", report.appVersion().toUtf8());
    request.setRawHeader("X-Feedback-Signature", sign(meta, keyText).toLatin1());
    // Redirects are not followed: a 3xx comes back as an answer and counts as a refusal, and the
    // form goes to the configured endpoint alone.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    auto* manager = new QNetworkAccessManager(exchanges());
    QNetworkReply* reply = manager->post(request, form);
    // The reply reads the form while sending, so the form must live as long as the reply.
    form->setParent(reply);
    auto timedOut = std::make_shared<bool>(false);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The flag is set before abort because abort makes the reply emit finished, and that handler
    // must already see it to report a timeout.
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // The limit covers the wait for the response head; once that arrives the timer stops, so a
    // slow body is not cut off by it.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, [timer] { timer->stop(); });
    timer->start(o_.headLimitMs);
    // Copied so that the handler does not depend on the sender's lifetime.
    const int limitMs = o_.headLimitMs;
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager, promise, timedOut, limitMs] {
        reply->deleteLater();
        manager->deleteLater();
        // Without a status no answer came. A 200 whose connection drops midway has a status but a
        // transport code, so it counts as a network failure too; a 404 carries Qt's code 203 and
        // counts as an answer.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt's codes below 200 are transport failures; from 200 on they
        // restate the HTTP status.
        const bool transportFailed = reply->error() != QNetworkReply::NoError && reply->error() < 200;
        // Tested first, because an aborted reply also reports a transport error and would lose the
        // timeout text.
        if (*timedOut) {
            promise->setException(std::make_exception_ptr(
                FeedbackNetworkError(QStringLiteral("TimeoutException: нет ответа за %1 мс").arg(limitMs))));
        } else if (!status.isValid() || transportFailed) {
            promise->setException(std::make_exception_ptr(FeedbackNetworkError(reply->errorString())));
        } else {
            const int code = status.toInt();
            const QByteArray body = reply->readAll();
            // With exceptions turned off, a body that is not JSON gives a discarded value, for
            // which is_object is false. A 2xx with such a body is therefore still sent, without a
            // reference.
            const Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
            FeedbackSendResult result;
            if (code >= 200 && code <= 299) {
                result.status = FeedbackSendStatus::sent;
                if (json.is_object() && json.contains("reference") && json.at("reference").is_string()) {
                    result.reference = fromStd(json.at("reference").get<std::string>());
                }
            } else {
                // The reason phrase is the fallback; a string "message" in the JSON body replaces
                // it, giving for example "HTTP 413: file too large".
                QString message = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
                if (json.is_object() && json.contains("message") && json.at("message").is_string()) {
                    message = fromStd(json.at("message").get<std::string>());
                }
                result.status = FeedbackSendStatus::error;
                result.message = QStringLiteral("HTTP %1: %2").arg(code).arg(message);
                result.httpStatus = code;
            }
            promise->addResult(std::move(result));
        }
        // Needed after setException as well as after addResult: the future is not finished before
        // this call.
        promise->finish();
    });
    return future;
}

}  // namespace varnel
