/*
 * Checks what a runtime manifest must look like to be parsed, which bytes its signature covers,
 * which components are chosen for a machine, and how canonical JSON spells numbers, strings and
 * keys. The helpers build a small valid document, and a test then changes one part of it and
 * serialises it for RuntimeManifest::parse. Refusals are compared as text, because the messages
 * themselves are part of what is being pinned down. The signing tests compare signedBytes() of
 * differently written documents, so they rest on parsing and canonical encoding together.
 */
#include "core/Json.h"
#include "runtime/CanonicalJson.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/RuntimeManifest.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

const std::string kSha(64, 'a');

// Holds the required fields and no optional ones, so a test that adds or breaks one field knows
// that field caused the result.
OrderedJson component() {
    return OrderedJson{{"display_name", "Grebe"}, {"kind", "llm_runtime"}, {"url", "https://h/x/libgrebe.so"},
                       {"sha256", kSha}, {"size_bytes", 1024}};
}

// The id lives in the map key, not inside the component; parsing carries it over, and it shows up
// as "id" in the signed text. The signature just has to be a non-null string here: parse takes no
// key, and another test passes "other" in its place.
OrderedJson manifest(const OrderedJson& comp = component(), const std::string& id = "grebe") {
    return OrderedJson{{"schema_version", 1}, {"version", "1.0.0"}, {"signature", "c2ln"},
                       {"components", OrderedJson{{id, comp}}}};
}

QByteArray text(const OrderedJson& j) { return QByteArray::fromStdString(j.dump()); }

// Folds the three outcomes into one string. A type error gets the prefix "TYPE: " so that it
// cannot be mistaken for a format error with the same wording, and success gives "<parsed>". An
// exception of another type passes through and fails the test.
QString parseError(const QByteArray& doc) {
    try {
        RuntimeManifest::parse(doc);
    } catch (const ManifestFormatException& e) {
        return e.message();
    } catch (const ManifestTypeError& e) {
        return QStringLiteral("TYPE: ") + e.message();
    }
    return QStringLiteral("<parsed>");
}

// A discarded value means "remove this field". JSON null could not serve as that marker, since
// null is itself a value a document may hold.
QString componentError(const char* key, const OrderedJson& value) {
    OrderedJson c = component();
    if (value.is_discarded()) c.erase(key);
    else c[key] = value;
    return parseError(text(manifest(c)));
}

// Each case edits a fresh copy of the valid document, so edits do not pile up. A schema_version of
// 2.0 is refused although its value is whole, whereas size_bytes does accept a real such as
// 1024.0. A wrongly typed created_at is a type error, not a format error.
TEST(ManifestParseTest, TopLevelChecksInOrder) {
    OrderedJson m = manifest();
    struct Case {
        const char* name;
        std::function<void(OrderedJson&)> edit;
        QString message;
    } cases[] = {
        {"schema real", [](OrderedJson& j) { j["schema_version"] = 2.0; }, "поле schema_version обязательно (int)"},
        {"schema string", [](OrderedJson& j) { j["schema_version"] = "1"; }, "поле schema_version обязательно (int)"},
        {"schema 3", [](OrderedJson& j) { j["schema_version"] = 3; },
         "schema_version=3 не поддерживается (launcher знает только до 2). Обнови launcher."},
        {"no version", [](OrderedJson& j) { j.erase("version"); }, "поле version обязательно (string)"},
        {"empty version", [](OrderedJson& j) { j["version"] = ""; }, "поле version обязательно (string)"},
        {"no signature", [](OrderedJson& j) { j["signature"] = nullptr; }, "поле signature обязательно (base64 string)"},
        {"components array", [](OrderedJson& j) { j["components"] = OrderedJson::array(); },
         "поле components должно быть object (map)"},
        {"component not object", [](OrderedJson& j) { j["components"]["bad"] = 5; }, "components[\"bad\"] должен быть object"},
        {"created_at type", [](OrderedJson& j) { j["created_at"] = 5; },
         "TYPE: type 'number' is not a subtype of type 'String?' (created_at)"},
    };
    for (const auto& c : cases) {
        OrderedJson j = m;
        c.edit(j);
        EXPECT_EQ(parseError(text(j)), c.message) << c.name;
    }
    EXPECT_EQ(parseError("[1]"), QStringLiteral("manifest должен быть JSON object"));
    // The prefix alone is compared, which leaves the detail after it free to vary.
    EXPECT_TRUE(parseError("{\"a\":").startsWith(QStringLiteral("невалидный JSON: ")));
    // The version limit works upwards: 3 is refused above, while 0 and -4 parse and keep their
    // value.
    for (int schema : {0, -4, 2}) {
        OrderedJson j = m;
        j["schema_version"] = schema;
        EXPECT_EQ(RuntimeManifest::parse(text(j)).schemaVersion, schema);
    }
}

// Pins the exact wording for a single bad field. The sha256 message shows the real length and at
// most 16 characters, then dots even after a short value, as in "abc...". A size is cut to a whole
// number before the range check, so 0.5 is reported as 0. The unknown kind message is the one
// format error here without the component prefix.
TEST(ManifestParseTest, ComponentFieldMessages) {
    const QString p = QStringLiteral("компонент \"grebe\": ");
    // Tells componentError to erase the field, which gives the "missing" cases.
    const OrderedJson none = OrderedJson(OrderedJson::value_t::discarded);
    struct Case {
        const char* key;
        OrderedJson value;
        QString message;
    } cases[] = {
        {"sha256", std::string(64, 'A'), p + "sha256 должен быть hex lowercase, 64 символа (получено 64 символов: \"AAAAAAAAAAAAAAAA...\")"},
        {"sha256", std::string(70, 'b'), p + "sha256 должен быть hex lowercase, 64 символа (получено 70 символов: \"bbbbbbbbbbbbbbbb...\")"},
        {"sha256", "abc", p + "sha256 должен быть hex lowercase, 64 символа (получено 3 символов: \"abc...\")"},
        {"sha256", none, p + "поле \"sha256\" обязательно (string)"},
        {"size_bytes", 0.5, p + "size_bytes должен быть > 0 (получено 0)"},
        {"size_bytes", -3, p + "size_bytes должен быть > 0 (получено -3)"},
        {"size_bytes", "12", p + "поле \"size_bytes\" обязательно (int)"},
        {"size_bytes", 1e300, p + "size_bytes вне допустимого диапазона (получено " +
                                  QString::fromStdString(CanonicalJson::numberText(1e300)) + ")"},
        {"recommended_for", "low-end", p + "recommended_for должен быть массив строк (получено string)"},
        {"recommended_for", OrderedJson::array({1}), p + "recommended_for элементы должны быть строки (получено number)"},
        {"recommended_for", OrderedJson::array({"huge"}),
         p + "неизвестный device profile: \"huge\" (ожидалось low-end | mid-range | high-end)"},
        {"required_for_engine", true, p + "required_for_engine должен быть строка (получено boolean)"},
        {"quant", 4, p + "quant должен быть строка (получено number)"},
        {"wer_ru", "0.1", p + "wer_ru должен быть число (получено string)"},
        {"wer_ru", 1.01, p + "wer_ru должен быть в диапазоне 0..1 (получено 1.01)"},
        {"wer_ru", -1, p + "wer_ru должен быть в диапазоне 0..1 (получено -1.0)"},
        {"speed", "warp", p + "неизвестный SpeedClass: \"warp\" (ожидалось slow | medium | fast | realtime)"},
        {"speed", 1, p + "speed должен быть строка (получено number)"},
        {"languages", "ru", p + "languages должен быть массив строк (получено string)"},
        {"languages", OrderedJson::array({"ru", nullptr}), p + "languages элементы должны быть строки (получено null)"},
        {"display_name", "", p + "поле \"display_name\" обязательно (string)"},
        {"kind", "gpu_blob", "неизвестный component kind: \"gpu_blob\" (ожидалось stt_runtime | stt_model | llm_runtime | llm_model | onnx_runtime | onnx_model)"},
        {"kind", none, p + "поле \"kind\" обязательно (string)"},
        {"url", none, p + "поле \"url\" обязательно (string)"},
        {"bundle_subdir", 3, "TYPE: type 'number' is not a subtype of type 'String?' (" + p + "bundle_subdir)"},
        {"version", OrderedJson::array(), "TYPE: type 'array' is not a subtype of type 'String?' (" + p + "version)"},
    };
    // The key and value are printed on failure because several cases share a key.
    for (const auto& c : cases) EXPECT_EQ(componentError(c.key, c.value), c.message) << c.key << " " << c.value.dump();
}

// The file name is what follows the last slash, or the whole url when it has none. An empty name,
// "." and ".." are refused since they would name a folder, not a file in it. The control character
// U+0001 does pass, so its expected result is "<parsed>".
TEST(ManifestParseTest, FileNamesThatWouldLeaveTheirFolderAreRefused) {
    const QString p = QStringLiteral("компонент \"grebe\": ");
    for (const char* url : {"https://h/x/", "https://h/x/..", "..", ".", "https://h/x/.", "lib\u0001"}) {
        const QString expected = std::string(url) == "lib\u0001"
                                     ? QStringLiteral("<parsed>")
                                     : p + "url не даёт допустимого имени файла (получено \"" + QString::fromUtf8(url) + "\")";
        EXPECT_EQ(componentError("url", url), expected) << url;
    }
    // The explicit length 5 keeps the zero byte and the "c" after it; a plain C string would end
    // at "a/b" and turn into an acceptable name.
    EXPECT_TRUE(componentError("url", std::string("a/b\0c", 5)).startsWith(p + "url не даёт допустимого имени файла"));
    EXPECT_TRUE(componentError("bundle_subdir", "../../etc").startsWith(p + "bundle_subdir должен быть папкой внутри bundle"));
    EXPECT_TRUE(componentError("bundle_subdir", "/etc").startsWith(p + "bundle_subdir должен быть папкой внутри bundle"));
    // A nested relative folder is allowed; the two refused above climb out with ".." or start at
    // the root.
    EXPECT_EQ(componentError("bundle_subdir", "libs-stt/models"), QStringLiteral("<parsed>"));
    // A refused entry refuses the whole document, good entries around it or not.
    OrderedJson m = manifest();
    m["components"]["bad"] = component();
    // Ends in a slash, so the file name is empty. The message must name "bad", not one of its
    // valid neighbours.
    m["components"]["bad"]["url"] = "https://h/";
    m["components"]["good2"] = component();
    EXPECT_TRUE(parseError(text(m)).startsWith(QStringLiteral("компонент \"bad\": ")));
}

// Feeds loosely typed values and checks what they become. 1.9 is cut to 1, and the flags need a
// real JSON true: the string "true" and the number 1 both leave them false. The repeated "low-end"
// collapses, so three profiles become two.
TEST(ManifestParseTest, ValuesAndDerivedPaths) {
    OrderedJson c = component();
    c["size_bytes"] = 1.9;
    c["on_demand"] = "true";
    c["bundled"] = true;
    c["convert_vocab_txt_to_json"] = 1;
    c["metadata"] = {{"a", 1}, {"b", "x"}};
    c["recommended_for"] = {"mid-range", "low-end", "low-end"};
    c["languages"] = {"ru", "en", "ru"};
    c["wer_ru"] = 1;
    c["bundle_subdir"] = "libs-llama";
    c["unknown_key"] = {{"x", 1}};
    const RuntimeManifest m = RuntimeManifest::parse(text(manifest(c)));
    ASSERT_EQ(m.components.size(), 1);
    const ManifestComponent& k = m.components[0];
    EXPECT_EQ(k.sizeBytes, 1);
    EXPECT_FALSE(k.onDemand);
    EXPECT_TRUE(k.bundled);
    EXPECT_FALSE(k.convertVocabTxtToJson);
    EXPECT_EQ(k.recommendedFor.size(), 2);
    EXPECT_EQ(k.fileName(), QStringLiteral("libgrebe.so"));
    // The two paths differ on purpose: bundle_subdir shapes the bundle path, while the runtime
    // path puts this llm_runtime under "libs" regardless of it.
    EXPECT_EQ(k.runtimePath("/rt"), QStringLiteral("/rt/libs/libgrebe.so"));
    EXPECT_EQ(k.bundlePath("/b"), QStringLiteral("/b/libs-llama/libgrebe.so"));
    EXPECT_EQ(k.toString(), QStringLiteral("ManifestComponent(id=grebe, kind=llm_runtime, size=0.0MB)"));
    EXPECT_EQ(m.toString(), QStringLiteral("RuntimeManifest(version=1.0.0, schema=1, components=1)"));
    // The signed text is rebuilt from the parsed fields, not copied from the input. Object keys
    // are sorted, the two lists are sorted without repeats, and the id is added. The signature,
    // unknown_key, the flags that ended up false and the numeric metadata entry "a" are left out,
    // so changing this text would make existing signatures stop matching.
    EXPECT_EQ(QString::fromUtf8(m.signedBytes()),
              QStringLiteral("{\"components\":{\"grebe\":{\"bundle_subdir\":\"libs-llama\",\"bundled\":true,"
                             "\"display_name\":\"Grebe\",\"id\":\"grebe\",\"kind\":\"llm_runtime\",\"languages\":[\"en\",\"ru\"],"
                             "\"metadata\":{\"b\":\"x\"},\"recommended_for\":[\"low-end\",\"mid-range\"],"
                             "\"sha256\":\"%1\",\"size_bytes\":1,\"url\":\"https://h/x/libgrebe.so\",\"wer_ru\":1}},"
                             "\"schema_version\":1,\"version\":\"1.0.0\"}")
                  .arg(QString::fromStdString(kSha)));
    // The to-JSON form keeps the fields' documented key order and puts the signature last.
    const OrderedJson full = m.toJson(true);
    // Collected by iteration to check their order as well as their presence. created_at is not in
    // the list because this document has none.
    std::vector<std::string> keys;
    for (auto it = full.begin(); it != full.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "version", "components", "signature"}));
    EXPECT_EQ(ManifestComponent::fileNameOf("b.so"), QStringLiteral("b.so"));
    // A query string is not cut off; it stays part of the file name.
    EXPECT_EQ(ManifestComponent::fileNameOf("https://h/a/b.so?x=1"), QStringLiteral("b.so?x=1"));
    OrderedJson q = component();
    q["wer_ru"] = 0.25;
    EXPECT_TRUE(RuntimeManifest::parse(text(manifest(q))).signedBytes().contains("\"wer_ru\":0.25"));
}

// Documents that mean the same must give the same signed bytes, or a reformatted manifest would no
// longer match its signature. The reordered one also writes the size as 1024.0, which must come
// out as 1024, and carries another signature and two unknown fields. A change to a known field
// must alter the bytes.
TEST(ManifestSignedBytesTest, FormattingOrderAndUnknownKeysDoNotMatterKnownFieldsDo) {
    const QByteArray compact = text(manifest());
    const QByteArray base = RuntimeManifest::parse(compact).signedBytes();
    const QByteArray spaced = QByteArray::fromStdString(manifest().dump(4));
    OrderedJson reordered = OrderedJson::object();
    reordered["components"] = {{"grebe", OrderedJson{{"size_bytes", 1024.0}, {"url", "https://h/x/libgrebe.so"},
                                                     {"sha256", kSha}, {"kind", "llm_runtime"},
                                                     {"display_name", "Grebe"}, {"future", true}}}};
    reordered["signature"] = "other";
    reordered["version"] = "1.0.0";
    reordered["schema_version"] = 1;
    reordered["extra"] = {1, 2, 3};
    EXPECT_EQ(RuntimeManifest::parse(spaced).signedBytes(), base);
    EXPECT_EQ(RuntimeManifest::parse(text(reordered)).signedBytes(), base);
    // "version" here is the component's own optional field, which the base lacks; the document's
    // version is tested further down.
    for (const char* key : {"display_name", "url", "version"}) {
        OrderedJson c = component();
        c[key] = "changed";
        EXPECT_NE(RuntimeManifest::parse(text(manifest(c))).signedBytes(), base) << key;
    }
    OrderedJson c = component();
    // Still 64 lowercase hex digits, because parse would throw on a malformed digest before there
    // were bytes to compare.
    c["sha256"] = std::string(63, 'a') + "b";
    EXPECT_NE(RuntimeManifest::parse(text(manifest(c))).signedBytes(), base);
    OrderedJson v = manifest();
    v["version"] = "1.0.1";
    EXPECT_NE(RuntimeManifest::parse(text(v)).signedBytes(), base);
}

// Shows one reason for exclusion per entry. For midRange the other platforms drop out by id,
// "model" by its kind, "lazy" by on_demand, "highonly" by its profile and "canary" by its engine.
// The calls pass no platform, so the expected lists fit a Linux x64 machine.
TEST(ManifestChoiceTest, ComponentsForThisMachine) {
    OrderedJson comps = OrderedJson::object();
    auto add = [&](const std::string& id, const std::string& kind, OrderedJson extra = OrderedJson::object()) {
        OrderedJson c = component();
        c["kind"] = kind;
        // Extra fields overwrite or extend the basic component, so an entry differs from "plain"
        // just in what the call states.
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        comps[id] = c;
    };
    add("ort-darwin-arm64", "onnx_runtime");
    add("ort-darwin-x86_64", "onnx_runtime");
    add("ort-linux-x64", "onnx_runtime");
    add("ort-windows-x64", "onnx_runtime");
    add("plain", "stt_runtime");
    add("model", "stt_model");
    add("lazy", "llm_runtime", {{"on_demand", true}});
    add("highonly", "llm_runtime", {{"recommended_for", {"high-end"}}});
    add("canary", "stt_runtime", {{"required_for_engine", "canary"}});
    add("whisper", "stt_runtime", {{"required_for_engine", "whisper"}});
    OrderedJson m = manifest();
    // Replaces the whole map, so the default "grebe" does not turn up in the results.
    m["components"] = comps;
    const RuntimeManifest rm = RuntimeManifest::parse(text(m));
    auto ids = [](const QList<ManifestComponent>& list) {
        QStringList out;
        for (const auto& c : list) out << c.id;
        return out;
    };
    EXPECT_EQ(ids(rm.componentsFor(defaultRuntimeEngineFamilies(), DeviceProfile::midRange)),
              (QStringList{"ort-linux-x64", "plain", "whisper"}));
    // The high-end profile brings in "highonly" and the added true brings in "lazy". The result
    // keeps the document's order; sorting by id would put "highonly" first.
    EXPECT_EQ(ids(rm.componentsFor(defaultRuntimeEngineFamilies(), DeviceProfile::highEnd, true)),
              (QStringList{"ort-linux-x64", "plain", "lazy", "highonly", "whisper"}));
    // The id says "x64" where the machine name is "x86_64", so the check has to map one to the
    // other and not look for the same text.
    EXPECT_FALSE(RuntimeManifest::idFitsPlatform("ort-linux-x64", "arm64"));
    EXPECT_TRUE(RuntimeManifest::idFitsPlatform("ort-linux-x64", "x86_64"));
}

TEST(CanonicalJsonTest, NumbersStringsAndKeyOrder) {
    // Whole values are written out in digits, even 1e21, and negative zero loses its sign. Small
    // values stay in plain notation down to 0.000001 and switch to an exponent at 1e-7. Fractions
    // use the shortest digits that read back to the same double, so 0.1 + 0.2 needs 17. The 0.5
    // added to 1.5e22 vanishes, because neighbouring doubles there lie about two million apart.
    struct Case {
        double value;
        const char* text;
    } numbers[] = {{1.0, "1"}, {0.0, "0"}, {-0.0, "0"}, {0.25, "0.25"}, {1.5e-7, "1.5e-7"}, {0.000001, "0.000001"},
                   {1e-7, "1e-7"}, {123.456, "123.456"}, {-2.5, "-2.5"}, {0.1 + 0.2, "0.30000000000000004"},
                   {1e21, "1000000000000000000000"}, {5e-324, "5e-324"}, {1.5e22 + 0.5, "15000000000000000000000"},
                   {123456789.125, "123456789.125"}, {1.2345678901234567e-5, "0.000012345678901234568"}};
    for (const auto& n : numbers) EXPECT_EQ(CanonicalJson::numberText(n.value), n.text) << n.text;
    // JSON has no spelling for infinity, so it is an error and not some substitute text.
    EXPECT_THROW(CanonicalJson::numberText(std::numeric_limits<double>::infinity()), ArgumentError);
    EXPECT_EQ(CanonicalJson::stringText(std::string("a\"b\\c/\b\t\n\f\r\x01\x1f\x7f", 14) + "é"),
              std::string("\"a\\\"b\\\\c/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f") + "é\"");
    Json j = Json::parse(R"({"b":1,"a":[true,null,{"d":"x","c":-7}],"\uffff":1,"\ud83d\ude00":2})");
    // Keys are ordered by UTF-16 code units, not by UTF-8 bytes. The emoji starts with the unit
    // D83D, which is below FFFF, so it comes first although its first byte F0 is above EF. Array
    // elements keep their order while the object inside the array is sorted too.
    EXPECT_EQ(CanonicalJson::encode(j), "{\"a\":[true,null,{\"c\":-7,\"d\":\"x\"}],\"b\":1,\"\xf0\x9f\x98\x80\":2,\"\xef\xbf\xbf\":1}");
    // A binary value can exist in memory but has no JSON text, so encoding refuses it.
    EXPECT_THROW(CanonicalJson::encode(Json::binary({1, 2})), ArgumentError);
}

}  // namespace
