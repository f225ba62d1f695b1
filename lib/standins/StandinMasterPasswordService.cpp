/*
 * Looks for the stored configuration at each initialize() call and ends in one of two states:
 * locked when the whole form check passes, disabled otherwise. checkConfig() reports the first
 * failed check by throwing; initialize() catches that, logs the reason and still returns a normal
 * result. Until initialize() has run, the state reads disabled.
 */
#include "standins/StandinMasterPasswordService.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"

#include <QFile>

namespace varnel {

namespace {

// The checks of a stored configuration, in their order; throws with the
// reason. Only the form is checked: nothing is derived here.
qint64 checkConfig(const QByteArray& bytes) {
    const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (!doc.is_object()) throw VarnelError(QStringLiteral("config is not a map"));
    const auto version = doc.find("version");
    // The tests run left to right, so the number is read only when it exists and is an integer. A
    // version written as 1.0 is refused, because it parses as a floating-point number.
    if (version == doc.end() || !version->is_number_integer() || version->get<qint64>() != 1) {
        throw VarnelError(QStringLiteral("Unsupported config version: ") +
                          (version == doc.end() ? QStringLiteral("null") : fromStd(version->dump())));
    }
    const auto iterations = doc.find("iterations");
    // The lower bound is inclusive: 10000 passes, 9999 throws "Invalid iterations: 9999".
    if (iterations == doc.end() || !iterations->is_number_integer() || iterations->get<qint64>() < 10000) {
        throw VarnelError(QStringLiteral("Invalid iterations: ") +
                          (iterations == doc.end() ? QStringLiteral("null") : fromStd(iterations->dump())));
    }
    for (const char* field : {"salt", "verification_salt", "verification_hash"}) {
        const auto value = doc.find(field);
        // With the abort option a stray character makes the decoding fail; the default would skip
        // it and accept the field.
        if (value == doc.end() || !value->is_string() ||
            !QByteArray::fromBase64Encoding(QByteArray::fromStdString(value->get<std::string>()),
                                            QByteArray::AbortOnBase64DecodingErrors)) {
            throw VarnelError(QStringLiteral("Missing base64 field: ") + QString::fromLatin1(field));
        }
    }
    return iterations->get<qint64>();
}
}  // namespace

StandinMasterPasswordService::StandinMasterPasswordService(QString keysDir) : keysDir_(std::move(keysDir)) {}

QFuture<void> StandinMasterPasswordService::initialize() {
    const QString dir = keysDir_.isEmpty() ? AppPaths::keysDir() : keysDir_;
    QFile config(dir + QStringLiteral("/.master_password.json"));
    // Set before any early exit, so a missing file or a failed check leaves disabled, even if an
    // earlier call had ended in locked.
    state_ = MasterPasswordState::disabled;
    if (!config.exists()) return readyFuture();
    try {
        if (!config.open(QIODevice::ReadOnly)) throw VarnelError(config.errorString());
        const qint64 iterations = checkConfig(config.readAll());
        state_ = MasterPasswordState::locked;
        AppLog::debugPrint(QStringLiteral("[MasterPassword] Конфиг загружен, state=locked (iterations=") + QString::number(iterations) + u')');
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[MasterPassword] Ошибка чтения конфига: ") + errorText(e) + QStringLiteral(" — disabled"));
    }
    return readyFuture();
}

}  // namespace varnel
