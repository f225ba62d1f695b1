/*
 * Turns the master-password configuration into JSON text and back. parse() checks each field
 * before taking it over and throws at the first one that does not fit, so a caller gets a complete
 * configuration or an exception.
 */
#include "storage/security/MasterPasswordConfig.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "storage/security/KeyDerivation.h"

namespace varnel {

QByteArray MasterPasswordConfig::toJson() const {
    // OrderedJson keeps the order of insertion, so the order of these assignments is the order of
    // the keys in the text.
    OrderedJson doc = OrderedJson::object();
    doc["version"] = version;
    doc["iterations"] = iterations;
    doc["salt"] = salt.toBase64().toStdString();
    doc["verification_salt"] = verificationSalt.toBase64().toStdString();
    doc["verification_hash"] = verificationHash.toBase64().toStdString();
    return QByteArray::fromStdString(doc.dump());
}

MasterPasswordConfig MasterPasswordConfig::parse(const QByteArray& bytes) {
    const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (!doc.is_object()) throw VarnelError(QStringLiteral("config is not a map"));
    // The offending value as JSON for the error text; a missing key shows as null.
    const auto shown = [&doc](const char* key) {
        const auto it = doc.find(key);
        return it == doc.end() ? QStringLiteral("null") : fromStd(it->dump());
    };
    MasterPasswordConfig config;
    const auto version = doc.find("version");
    // Only a JSON integer counts, so 1.0 is refused too. As 1 is the sole version let through,
    // config.version can keep its default.
    if (version == doc.end() || !version->is_number_integer() || version->get<qint64>() != 1) {
        throw VarnelError(QStringLiteral("Unsupported config version: ") + shown("version"));
    }
    const auto iterations = doc.find("iterations");
    if (iterations == doc.end() || !iterations->is_number_integer() || iterations->get<qint64>() < KeyDerivation::kMinimumIterations) {
        throw VarnelError(QStringLiteral("Invalid iterations: ") + shown("iterations"));
    }
    config.iterations = iterations->get<qint64>();
    const auto bytesOf = [&doc](const char* key) {
        const auto it = doc.find(key);
        const auto missing = [key] { return VarnelError(QStringLiteral("Missing base64 field: ") + QString::fromLatin1(key)); };
        if (it == doc.end() || !it->is_string()) throw missing();
        // Without AbortOnBase64DecodingErrors Qt skips invalid characters and returns other bytes,
        // and a damaged salt would lead to a different key.
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw VarnelError(QStringLiteral("Invalid base64 field: ") + QString::fromLatin1(key));
        return *decoded;
    };
    config.salt = bytesOf("salt");
    config.verificationSalt = bytesOf("verification_salt");
    config.verificationHash = bytesOf("verification_hash");
    return config;
}

}  // namespace varnel
