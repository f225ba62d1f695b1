/*
 * Turns one JSON object of a manifest into a ManifestComponent and back, and derives the file
 * name, download address and local paths from its url. Parsing goes through ComponentParser, whose
 * helpers look up a field, check its type and throw with the component's id in the text. fromJson
 * checks the fields in a fixed sequence, so with several bad fields the earliest in that sequence
 * decides the error. The file name is checked during parsing because both path builders append it
 * unchanged. Writing leaves out unset optional fields and sorts the string lists.
 */
#include "runtime/ManifestComponent.h"

#include "core/text/TextFormat.h"
#include "runtime/CanonicalJson.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ManifestWireForms.h"

#include <algorithm>
#include <cmath>

namespace varnel {

namespace {

QString q(const QString& s) { return QStringLiteral("\"") + s + QStringLiteral("\""); }
// Callers test is_string first, since get on another JSON type would throw the JSON library's own
// error instead of a manifest one.
QString str(const OrderedJson& v) { return QString::fromStdString(v.get<std::string>()); }

// Reads the fields of one component object. It holds a reference to the JSON and not a copy, so it
// must not outlive the object it was given.
class ComponentParser {
public:
    ComponentParser(const QString& id, const OrderedJson& o) : id_(id), o_(o) {}

    QString prefix() const { return QStringLiteral("компонент ") + q(id_) + QStringLiteral(": "); }
    [[noreturn]] void fail(const QString& text) const { throw ManifestFormatException(prefix() + text); }

    // Gives null both for a missing key and for a JSON null, so "quant": null reads as if the key
    // were not there. A non-null result points into the JSON object itself.
    const OrderedJson* field(const char* key) const {
        auto it = o_.find(key);
        if (it == o_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    // An empty string is refused with the same message as a missing field or a wrong type.
    QString requiredString(const char* key) const {
        const OrderedJson* v = field(key);
        if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) {
            fail(QStringLiteral("поле ") + q(QString::fromLatin1(key)) + QStringLiteral(" обязательно (string)"));
        }
        return str(*v);
    }

    // Returns a double so that the caller can check the range of integer and fractional input in
    // one way. Fractions are cut toward zero: 1.9 becomes 1, and 0.5 becomes 0, which the size
    // check then refuses.
    double requiredNumber(const char* key) const {
        const OrderedJson* v = field(key);
        if (!v || !v->is_number()) {
            fail(QStringLiteral("поле ") + q(QString::fromLatin1(key)) + QStringLiteral(" обязательно (int)"));
        }
        // is_number_integer also holds for unsigned values, so they are excluded here; read as a
        // signed number, one above the qint64 range would come out negative.
        if (v->is_number_integer() && !v->is_number_unsigned()) return static_cast<double>(v->get<std::int64_t>());
        if (v->is_number_unsigned()) return static_cast<double>(v->get<std::uint64_t>());
        return std::trunc(v->get<double>());
    }

    // messageHead has to end with an open bracket and the lead-in to the type name; the name found
    // and the closing bracket are added here.
    std::optional<QString> optionalString(const char* key, const char* messageHead) const {
        const OrderedJson* v = field(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) fail(QString::fromUtf8(messageHead) + jsonTypeName(*v) + QStringLiteral(")"));
        return str(*v);
    }

    // Optional string whose wrong type is a plain type error.
    std::optional<QString> typedString(const char* key) const {
        const OrderedJson* v = field(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) {
            throw ManifestTypeError(QStringLiteral("type '") + jsonTypeName(*v) +
                                    QStringLiteral("' is not a subtype of type 'String?' (") + prefix() +
                                    QString::fromLatin1(key) + QStringLiteral(")"));
        }
        return str(*v);
    }

    // A missing or null field gives an empty list, but a null inside the array is an error like
    // any other element that is not a string.
    QStringList stringArray(const char* key, const char* elementHead, const char* arrayHead) const {
        QStringList out;
        const OrderedJson* v = field(key);
        if (!v) return out;
        if (!v->is_array()) fail(QString::fromUtf8(arrayHead) + jsonTypeName(*v) + QStringLiteral(")"));
        for (const auto& e : *v) {
            if (!e.is_string()) fail(QString::fromUtf8(elementHead) + jsonTypeName(e) + QStringLiteral(")"));
            out << str(e);
        }
        return out;
    }

    // Does not complain about other types: the string "true" and the number 1 both read as false.
    bool literalTrue(const char* key) const {
        auto it = o_.find(key);
        return it != o_.end() && it->is_boolean() && it->get<bool>();
    }

private:
    QString id_;
    const OrderedJson& o_;
};

}  // namespace

ManifestComponent ManifestComponent::fromJson(const QString& id, const OrderedJson& o) {
    ComponentParser p(id, o);
    ManifestComponent c;
    c.id = id;

    // 1. sha256
    {
        const OrderedJson* v = p.field("sha256");
        if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) {
            p.fail(QStringLiteral("поле \"sha256\" обязательно (string)"));
        }
        const QString sha = str(*v);
        // Capital A to F are refused too, so a checksum has only one accepted spelling.
        const bool hex = sha.size() == 64 && std::all_of(sha.begin(), sha.end(), [](QChar ch) {
                             return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f');
                         });
        if (!hex) {
            p.fail(QStringLiteral("sha256 должен быть hex lowercase, 64 символа (получено ") +
                   QString::number(sha.size()) + QStringLiteral(" символов: \"") + sha.left(16) +
                   QStringLiteral("...\")"));
        }
        c.sha256 = sha;
    }
    // 2. size_bytes
    {
        const double size = p.requiredNumber("size_bytes");
        if (size < 1) {
            p.fail(QStringLiteral("size_bytes должен быть > 0 (получено ") +
                   QString::fromStdString(CanonicalJson::numberText(size)) + QStringLiteral(")"));
        }
        // As a double this literal is 2 to the power 63, the first value past the qint64 range.
        // Without the check the cast below would be undefined for such a size.
        if (size >= 9223372036854775807.0) {
            p.fail(QStringLiteral("size_bytes вне допустимого диапазона (получено ") +
                   QString::fromStdString(CanonicalJson::numberText(size)) + QStringLiteral(")"));
        }
        c.sizeBytes = static_cast<qint64>(size);
    }
    // 3. metadata
    {
        auto it = o.find("metadata");
        // Metadata is read leniently: anything but an object is ignored, and so are members that
        // are not strings, without an error.
        if (it != o.end() && it->is_object()) {
            for (auto m = it->begin(); m != it->end(); ++m) {
                if (m->is_string()) c.metadata.append({QString::fromStdString(m.key()), str(*m)});
            }
        }
    }
    // 4. recommended_for
    {
        const QStringList names = p.stringArray("recommended_for",
                                                "recommended_for элементы должны быть строки (получено ",
                                                "recommended_for должен быть массив строк (получено ");
        for (const QString& n : names) {
            auto profile = ManifestWireForms::deviceProfileFromName(n);
            if (!profile) {
                p.fail(QStringLiteral("неизвестный device profile: ") + q(n) +
                       QStringLiteral(" (ожидалось low-end | mid-range | high-end)"));
            }
            // Repeats are dropped only after the name has been recognised, so the first mention
            // sets the place in the list.
            if (!c.recommendedFor.contains(*profile)) c.recommendedFor.append(*profile);
        }
    }
    // 5, 6.
    c.requiredForEngine = p.optionalString("required_for_engine", "required_for_engine должен быть строка (получено ");
    c.quant = p.optionalString("quant", "quant должен быть строка (получено ");
    // 7. wer_ru
    if (const OrderedJson* v = p.field("wer_ru")) {
        if (!v->is_number()) p.fail(QStringLiteral("wer_ru должен быть число (получено ") + jsonTypeName(*v) + QStringLiteral(")"));
        const double wer = v->get<double>();
        // Both ends are allowed. The value is a fraction, so 12.5 written as a percentage is
        // refused where 0.125 passes.
        if (wer < 0 || wer > 1) {
            p.fail(QStringLiteral("wer_ru должен быть в диапазоне 0..1 (получено ") + formatReal(wer) + QStringLiteral(")"));
        }
        c.werRu = wer;
    }
    // 8. speed
    if (auto s = p.optionalString("speed", "speed должен быть строка (получено ")) {
        auto speed = ManifestWireForms::speedClassFromName(*s);
        if (!speed) {
            p.fail(QStringLiteral("неизвестный SpeedClass: ") + q(*s) +
                   QStringLiteral(" (ожидалось slow | medium | fast | realtime)"));
        }
        c.speed = speed;
    }
    // 9. languages
    for (const QString& lang : p.stringArray("languages", "languages элементы должны быть строки (получено ",
                                             "languages должен быть массив строк (получено ")) {
        if (!c.languages.contains(lang)) c.languages << lang;
    }
    // 10. booleans: only the literal true counts.
    c.onDemand = p.literalTrue("on_demand");
    c.convertVocabTxtToJson = p.literalTrue("convert_vocab_txt_to_json");
    c.bundled = p.literalTrue("bundled");
    // 11. bundle_subdir: a folder inside the bundle, never outside it.
    c.bundleSubdir = p.typedString("bundle_subdir");
    if (c.bundleSubdir) {
        const QString sub = *c.bundleSubdir;
        const QStringList parts = sub.split(u'/');
        // Whole path pieces are compared with "..": "a/../b" is refused, while "a..b" is an
        // ordinary folder name and passes. An empty text passes as well.
        if (sub.startsWith(u'/') || sub.contains(QChar(u'\0')) || parts.contains(QStringLiteral(".."))) {
            p.fail(QStringLiteral("bundle_subdir должен быть папкой внутри bundle (получено ") + q(sub) +
                   QStringLiteral(")"));
        }
    }
    // 12. display_name
    c.displayName = p.requiredString("display_name");
    // 13. kind (its message carries no component prefix)
    {
        const QString kind = p.requiredString("kind");
        auto k = ManifestWireForms::kindFromId(kind);
        if (!k) {
            throw ManifestFormatException(
                QStringLiteral("неизвестный component kind: ") + q(kind) +
                QStringLiteral(" (ожидалось stt_runtime | stt_model | llm_runtime | llm_model | onnx_runtime | onnx_model)"));
        }
        c.kind = *k;
    }
    // 14. url, and the file name it gives, which ends up in file paths.
    c.url = p.requiredString("url");
    // A url ending in "/" fails here: fileNameOf hands "models/" back whole, and the slash in it
    // is not allowed in a name.
    if (!isSafeFileName(fileNameOf(c.url))) {
        p.fail(QStringLiteral("url не даёт допустимого имени файла (получено ") + q(c.url) + QStringLiteral(")"));
    }
    // 15. version
    c.version = p.typedString("version");
    return c;
}

// "models/a.onnx" gives "a.onnx", and "a.onnx" gives itself.
QString ManifestComponent::fileNameOf(const QString& url) {
    const qsizetype slash = url.lastIndexOf(u'/');
    if (slash < 0 || slash == url.size() - 1) return url;
    return url.mid(slash + 1);
}

// Refuses what would change the folder when appended to a path: an empty name, "." and "..", or a
// name holding a slash. A null character is refused as well.
bool ManifestComponent::isSafeFileName(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(u'/') &&
           !name.contains(QChar(u'\0'));
}

QString ManifestComponent::fileName() const { return fileNameOf(url); }

// With the base "root" or "root/", both "a.bin" and "/a.bin" give "root/a.bin". An empty base
// counts as none, so a relative url then throws.
QString ManifestComponent::resolveUrl(const ManifestComponent& component, const std::optional<QString>& baseUrl) {
    const QString& url = component.url;
    if (url.startsWith(QStringLiteral("http://")) || url.startsWith(QStringLiteral("https://"))) return url;
    if (baseUrl && !baseUrl->isEmpty()) {
        QString base = *baseUrl;
        if (!base.endsWith(u'/')) base += u'/';
        return base + (url.startsWith(u'/') ? url.mid(1) : url);
    }
    throw ManifestFormatException(QStringLiteral("компонент \"") + component.id + QStringLiteral("\" имеет relative URL \"") +
                                  url + QStringLiteral("\" но manifest.baseUrl не задан"));
}

// The file name is checked in fromJson and not again here, so a component filled in by hand must
// bring a url that yields a plain file name.
QString ManifestComponent::runtimePath(const QString& runtimeFolder) const {
    return runtimeFolder + u'/' + ManifestWireForms::installFolder(kind) + u'/' + fileName();
}

QString ManifestComponent::bundlePath(const QString& bundleBase) const {
    return bundleBase + u'/' + bundleSubdir.value_or(QString()) + u'/' + fileName();
}

OrderedJson ManifestComponent::toJson() const {
    auto s = [](const QString& v) { return v.toStdString(); };
    auto sortedStrings = [](QStringList list) {
        // QString's "<" compares UTF-16 code units, so the order does not depend on the locale of
        // the machine.
        std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) { return a < b; });
        return list;
    };
    OrderedJson j = OrderedJson::object();
    j["id"] = s(id);
    j["display_name"] = s(displayName);
    j["kind"] = s(ManifestWireForms::kindId(kind));
    j["url"] = s(url);
    j["sha256"] = s(sha256);
    j["size_bytes"] = static_cast<std::int64_t>(sizeBytes);
    if (!recommendedFor.isEmpty()) {
        QStringList names;
        // Profiles are turned into their wire names before sorting, so the output follows the
        // alphabet and neither the enum nor the source document.
        for (DeviceProfile p : recommendedFor) names << ManifestWireForms::deviceProfileWireName(p);
        OrderedJson arr = OrderedJson::array();
        for (const QString& n : sortedStrings(names)) arr.push_back(s(n));
        j["recommended_for"] = arr;
    }
    if (requiredForEngine) j["required_for_engine"] = s(*requiredForEngine);
    if (version) j["version"] = s(*version);
    if (!metadata.isEmpty()) {
        OrderedJson m = OrderedJson::object();
        for (const auto& [k, v] : metadata) m[s(k)] = s(v);
        j["metadata"] = m;
    }
    if (quant) j["quant"] = s(*quant);
    // Presence is tested and not the value, so a rate of 0 is still written.
    if (werRu) j["wer_ru"] = *werRu;
    if (speed) j["speed"] = s(ManifestWireForms::speedClassName(*speed));
    if (!languages.isEmpty()) {
        OrderedJson arr = OrderedJson::array();
        for (const QString& l : sortedStrings(languages)) arr.push_back(s(l));
        j["languages"] = arr;
    }
    // A flag is written only when true; fromJson reads a missing one as false, so nothing is lost.
    if (onDemand) j["on_demand"] = true;
    if (convertVocabTxtToJson) j["convert_vocab_txt_to_json"] = true;
    if (bundled) j["bundled"] = true;
    if (bundleSubdir) j["bundle_subdir"] = s(*bundleSubdir);
    return j;
}

// The size is divided by 1048576 and shown with one decimal: 1572864 bytes appear as "1.5MB".
QString ManifestComponent::toString() const {
    return QStringLiteral("ManifestComponent(id=%1, kind=%2, size=%3MB)")
        .arg(id, ManifestWireForms::kindId(kind), formatFixed(static_cast<double>(sizeBytes) / 1048576.0, 1));
}

}  // namespace varnel
