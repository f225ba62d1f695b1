/*
 * Turns manifest JSON into a RuntimeManifest, turns that back into the bytes the signature covers,
 * and picks the components that suit this machine. Parsing stops at the first problem by throwing,
 * so a caller gets a whole manifest or none. For the signature, toJson rebuilds the document
 * without that field and signedBytes passes the result through the canonical encoder. Selection
 * goes through the parsed components and tests kind, on-demand flag, device profile, engine family
 * and platform in turn.
 */
#include "runtime/RuntimeManifest.h"

#include "runtime/CanonicalJson.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ManifestWireForms.h"

namespace varnel {

namespace {

// Absent and null both give nullopt. A value of another type throws ManifestTypeError, whereas a
// bad required field throws ManifestFormatException.
std::optional<QString> topLevelString(const OrderedJson& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        throw ManifestTypeError(QStringLiteral("type '") + jsonTypeName(*it) +
                                QStringLiteral("' is not a subtype of type 'String?' (") + QString::fromLatin1(key) +
                                QStringLiteral(")"));
    }
    return QString::fromStdString(it->get<std::string>());
}

// A wrong type gives false as well, so the caller reports one error for absent, mistyped and empty
// values.
bool nonEmptyString(const OrderedJson& root, const char* key) {
    auto it = root.find(key);
    return it != root.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}
}  // namespace

RuntimeManifest RuntimeManifest::parse(const QByteArray& jsonText) {
    OrderedJson root;
    try {
        root = OrderedJson::parse(jsonText.constData(), jsonText.constData() + jsonText.size());
    } catch (const nlohmann::json::exception& e) {
        throw ManifestFormatException(QStringLiteral("невалидный JSON: ") + QString::fromUtf8(e.what()));
    }
    if (!root.is_object()) throw ManifestFormatException(QStringLiteral("manifest должен быть JSON object"));

    RuntimeManifest m;
    {
        auto it = root.find("schema_version");
        if (it == root.end() || !it->is_number_integer()) {
            throw ManifestFormatException(QStringLiteral("поле schema_version обязательно (int)"));
        }
        // An unsigned value above INT64_MAX would turn negative in the conversion below and slip
        // past the upper limit: 9223372036854775808 would become -9223372036854775808, which is
        // not greater than 2.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            throw ManifestFormatException(QStringLiteral("schema_version=") +
                                          QString::number(it->get<std::uint64_t>()) +
                                          QStringLiteral(" не поддерживается (launcher знает только до 2). Обнови launcher."));
        }
        m.schemaVersion = it->get<std::int64_t>();
        if (m.schemaVersion > kMaxSchemaVersion) {
            throw ManifestFormatException(QStringLiteral("schema_version=") + QString::number(m.schemaVersion) +
                                          QStringLiteral(" не поддерживается (launcher знает только до ") +
                                          QString::number(kMaxSchemaVersion) + QStringLiteral("). Обнови launcher."));
        }
    }
    if (!nonEmptyString(root, "version")) throw ManifestFormatException(QStringLiteral("поле version обязательно (string)"));
    m.version = QString::fromStdString(root["version"].get<std::string>());
    if (!nonEmptyString(root, "signature")) {
        throw ManifestFormatException(QStringLiteral("поле signature обязательно (base64 string)"));
    }
    m.signature = QString::fromStdString(root["signature"].get<std::string>());
    auto comps = root.find("components");
    if (comps == root.end() || !comps->is_object()) {
        throw ManifestFormatException(QStringLiteral("поле components должно быть object (map)"));
    }
    // The object is walked in document order, which componentsFor later keeps; the member's key is
    // handed on as the component's id.
    for (auto it = comps->begin(); it != comps->end(); ++it) {
        const QString id = QString::fromStdString(it.key());
        if (!it->is_object()) {
            throw ManifestFormatException(QStringLiteral("components[\"") + id + QStringLiteral("\"] должен быть object"));
        }
        m.components.append(ManifestComponent::fromJson(id, *it));
    }
    m.createdAt = topLevelString(root, "created_at");
    m.baseUrl = topLevelString(root, "base_url");
    return m;
}

OrderedJson RuntimeManifest::toJson(bool withSignature) const {
    OrderedJson j = OrderedJson::object();
    j["schema_version"] = static_cast<std::int64_t>(schemaVersion);
    j["version"] = version.toStdString();
    // Absent optional fields are left out rather than written as null, so a document that had null
    // there comes back without the member.
    if (createdAt) j["created_at"] = createdAt->toStdString();
    if (baseUrl) j["base_url"] = baseUrl->toStdString();
    // Pointers are sorted, so no component is copied for it and the manifest's own document order
    // stays as it was.
    QList<const ManifestComponent*> sorted;
    for (const auto& c : components) sorted.append(&c);
    // QString's < compares code units and ignores the locale, so "B-x" comes before "a-x" on each
    // machine and the order can be reproduced.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ManifestComponent* a, const ManifestComponent* b) { return a->id < b->id; });
    OrderedJson comps = OrderedJson::object();
    // Ids are unique and already in order: append without the ordered
    // object's linear key search.
    auto& members = comps.get_ref<OrderedJson::object_t&>();
    for (const ManifestComponent* c : sorted) members.emplace_back(c->id.toStdString(), c->toJson());
    j["components"] = comps;
    if (withSignature) j["signature"] = signature.toStdString();
    return j;
}

QByteArray RuntimeManifest::signedBytes() const {
    // The signature is left out because it cannot cover itself.
    const std::string text = CanonicalJson::encode(toJson(false));
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Decided at compile time, so it names the architecture this program was built for; whatever is
// not 64-bit ARM counts as x86_64.
QString RuntimeManifest::runningArch() {
#if defined(__aarch64__) || defined(__arm64__)
    return QStringLiteral("arm64");
#else
    return QStringLiteral("x86_64");
#endif
}

bool RuntimeManifest::idFitsPlatform(const QString& id, const QString& arch) {
    // This program runs on Linux: its own components end in "-linux-x64"
    // (x86_64 builds); other systems' components never apply.
    if (id.endsWith(QStringLiteral("-linux-x64"))) return arch == QStringLiteral("x86_64");
    if (id.endsWith(QStringLiteral("-darwin-arm64")) || id.endsWith(QStringLiteral("-darwin-x86_64")) ||
        id.endsWith(QStringLiteral("-windows-x64"))) {
        return false;
    }
    // An id with none of these endings is taken as platform-neutral: "model-a" fits,
    // "model-a-windows-x64" does not.
    return true;
}

QList<ManifestComponent> RuntimeManifest::componentsFor(const QSet<QString>& engineFamilies, DeviceProfile profile,
                                                        bool includeOnDemand) const {
    QList<ManifestComponent> out;
    for (const auto& c : components) {
        if (!ManifestWireForms::isRuntime(c.kind)) continue;
        if (c.onDemand && !includeOnDemand) continue;
        // An empty list means every profile; otherwise the given profile must be in it.
        if (!c.recommendedFor.isEmpty() && !c.recommendedFor.contains(profile)) continue;
        // A component without a required engine passes with any set of families, even an empty
        // one.
        if (c.requiredForEngine && !engineFamilies.contains(*c.requiredForEngine)) continue;
        if (!idFitsPlatform(c.id)) continue;
        out.append(c);
    }
    return out;
}

QString RuntimeManifest::toString() const {
    return QStringLiteral("RuntimeManifest(version=%1, schema=%2, components=%3)")
        .arg(version)
        .arg(schemaVersion)
        .arg(components.size());
}

// componentsFor compares these names exactly, case included, with a component's requiredForEngine,
// so a family left out here loses the components tied to it.
QSet<QString> defaultRuntimeEngineFamilies() {
    return {QStringLiteral("whisper"), QStringLiteral("llm"), QStringLiteral("gigaam"), QStringLiteral("sensevoice")};
}

}  // namespace varnel
