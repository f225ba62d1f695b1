/*
 * Turns a password into a master key with PBKDF2-HMAC-SHA256, together with a hash for checking
 * that key later. deriveMasterKey hands the slow work to a worker as a single request, and
 * deriveInWorker answers it or reports an error. The reply is handled on the application object's
 * thread, so its event loop must be running for the future to finish. Both sides erase their
 * copies of password and key with wipe, which zeroes a buffer in place, so a value that has to
 * survive is copied beforehand.
 */
#include "storage/security/KeyDerivation.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/WorkerPort.h"
#include "storage/security/SecurityAuditLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPromise>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace varnel {

namespace {

// Atomic because the worker reads it while the main side may set it.
std::atomic<int> gIterations{KeyDerivation::kIterations};

// OpenSSL keeps its error queue per thread, so this must run on the thread where the call failed.
QString lastOpenSslError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return QStringLiteral("unknown OpenSSL error");
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return QString::fromUtf8(buf);
}

// The worker's one job: reads {"cmd": "derive", password, salt,
// verificationSalt}, answers with the key and the check hash, wipes its own
// copies and ends.
void deriveInWorker(WorkerContext& ctx) {
    std::optional<QVariantMap> request = ctx.receive();
    if (!request) return;
    QByteArray password = request->value(QStringLiteral("password")).toByteArray();
    const QByteArray salt = request->value(QStringLiteral("salt")).toByteArray();
    const QByteArray verificationSalt = request->value(QStringLiteral("verificationSalt")).toByteArray();
    const QVariant ackId = request->value(QStringLiteral("ackId"));
    // Drops the map and its reference to the password before the long derivation starts.
    request.reset();
    QByteArray key(KeyDerivation::kKeyLength, '\0');
    // The iteration count is read here, when the worker gets to the job, not when the request was
    // sent.
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                                     KeyDerivation::iterations(), EVP_sha256(), KeyDerivation::kKeyLength,
                                     reinterpret_cast<unsigned char*>(key.data()));
    // Done before the result is checked, so success and failure both leave the password erased.
    KeyDerivation::wipe(password);
    if (ok != 1) {
        KeyDerivation::wipe(key);
        ctx.ackError(ackId, QStringLiteral("PKCS5_PBKDF2_HMAC failed: ") + lastOpenSslError());
        return;
    }
    const QByteArray hash = KeyDerivation::checkHash(key, verificationSalt);
    // The main side wipes what it receives; this side wipes its own buffer.
    QVariantMap answer{{QStringLiteral("key"), KeyDerivation::copyOf(key)}, {QStringLiteral("hash"), hash}};
    // Comes after the hash and the copy in answer; zeroing works in place and would destroy a key
    // that answer merely shared.
    KeyDerivation::wipe(key);
    ctx.ack(ackId, answer);
    answer.clear();
}

}  // namespace

int KeyDerivation::iterations() { return gIterations.load(); }

// Values below the minimum are raised to it, so 0 gives kMinimumIterations.
void KeyDerivation::setIterationsForTesting(int iterations) { gIterations = std::max(iterations, kMinimumIterations); }

QByteArray KeyDerivation::randomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1) {
        throw VarnelError(QStringLiteral("RAND_bytes failed: ") + lastOpenSslError());
    }
    return out;
}

// SHA-256 over the key followed by the salt. The same key and salt give the same digest, so a
// password can be checked without keeping the key.
QByteArray KeyDerivation::checkHash(const QByteArray& key, const QByteArray& verificationSalt) {
    QByteArray joined;
    // One allocation for both parts: growing during append could leave a copy of the key in a
    // freed block that wipe does not reach.
    joined.reserve(key.size() + verificationSalt.size());
    joined.append(key).append(verificationSalt);
    QByteArray digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(joined.constData()), static_cast<size_t>(joined.size()),
           reinterpret_cast<unsigned char*>(digest.data()));
    wipe(joined);
    return digest;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. Unequal lengths return
// early, which reveals the length alone.
bool KeyDerivation::sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// Writes through constData because data() would detach a shared array and zero the fresh copy
// instead. As a result, arrays sharing this buffer are zeroed as well.
void KeyDerivation::wipe(QByteArray& secret) {
    if (!secret.isEmpty()) OPENSSL_cleanse(const_cast<char*>(secret.constData()), static_cast<size_t>(secret.size()));
    secret.clear();
}

QFuture<DerivedMasterKey> KeyDerivation::deriveMasterKey(const QString& password, std::optional<QByteArray> salt,
                                                         std::optional<QByteArray> verificationSalt) {
    logSecurity(QStringLiteral("[KeyDerivation] deriveMasterKey: iterations=") + QString::number(iterations()) +
                QStringLiteral(", bits=") + QString::number(kKeyLength * 8));
    DerivedMasterKey result;
    try {
        // Stored salts reproduce an earlier key for the same password and iteration count; leaving
        // them out draws new ones for a new password.
        result.salt = salt ? *salt : randomBytes(kSaltLength);
        result.verificationSalt = verificationSalt ? *verificationSalt : randomBytes(kSaltLength);
    } catch (...) {
        // A random source failure arrives through the future, like the worker's errors, and is not
        // thrown at the caller.
        return failedFuture<DerivedMasterKey>(std::current_exception());
    }
    // Shared so that finish, which runs long after this method has returned, can still erase it.
    auto passwordBytes = std::make_shared<QByteArray>(password.toUtf8());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    std::shared_ptr<WorkerPort> port(WorkerPort::spawn(QStringLiteral("key-derivation"), &deriveInWorker).release());
    QVariantMap request{{QStringLiteral("cmd"), QStringLiteral("derive")},
                        {QStringLiteral("password"), *passwordBytes},
                        {QStringLiteral("salt"), result.salt},
                        {QStringLiteral("verificationSalt"), result.verificationSalt}};
    QFuture<QVariantMap> answer = port->request(request);
    request.clear();
    auto promise = std::make_shared<QPromise<DerivedMasterKey>>();
    promise->start();
    // Common ending for success and failure: erase the password, stop the worker, then complete
    // the promise. The promise comes last, so the worker has been told to close before the
    // caller's continuation runs.
    auto finish = [port, passwordBytes, promise](std::exception_ptr failure) {
        wipe(*passwordBytes);
        port->close();
        port->join(2000);
        // The port may be answering from inside its own delivery: it goes
        // on a later turn of the loop.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [port] {}, Qt::QueuedConnection);
        if (failure) promise->setException(failure);
        promise->finish();
    };
    // Both handlers name the application object as context, so they run on its thread and not in
    // the worker. The failure handler also catches an exception thrown by the success handler.
    answer
        .then(QCoreApplication::instance(),
              [result, clock, promise, finish](QVariantMap reply) mutable {
                  QByteArray key = reply.value(QStringLiteral("key")).toByteArray();
                  // Copied before wipe(key), which zeroes the buffer that key may share with
                  // reply.
                  result.key = KeyDerivation::copyOf(key);
                  result.verificationHash = reply.value(QStringLiteral("hash")).toByteArray();
                  wipe(key);
                  reply.clear();
                  logSecurity(QStringLiteral("[KeyDerivation] deriveMasterKey: завершено за ") + QString::number(clock->elapsed()) +
                              QStringLiteral("мс (background isolate)"));
                  // The result must be added before finish, since a finished promise accepts no
                  // more results.
                  promise->addResult(result);
                  finish(nullptr);
              })
        .onFailed(QCoreApplication::instance(), [finish] { finish(std::current_exception()); });
    return promise->future();
}

}  // namespace varnel
