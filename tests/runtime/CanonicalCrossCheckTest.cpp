// The canonical writer against an independent one (a Node script) on many
// generated manifests and values.
#include "support/TestSupport.h"

#include "core/Json.h"
#include "runtime/CanonicalJson.h"
#include "runtime/RuntimeManifest.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace varnel;

namespace {

// Seeded source of random JSON values and manifests. Every draw comes from one engine, so an added
// or removed draw shifts all data generated after it. The engine's sequence is fixed by the C++
// standard but the distributions' algorithms are not, so another standard library may produce
// other documents from the same seed.
class Gen {
public:
    explicit Gen(unsigned seed) : rng_(seed) {}
    // Both bounds are inclusive, which is why indexes into the tables below stop at size minus
    // one.
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool coin(double p = 0.5) { return std::bernoulli_distribution(p)(rng_); }

    // maxLen counts pieces, not bytes: twelve pieces can take up to 48 bytes of UTF-8. The pieces
    // mix characters JSON must escape, other control characters, and characters on both sides of
    // U+FFFF. The latter sort differently by UTF-8 bytes than by UTF-16 units: 😀 comes after
    // U+E000 in the first order and before it in the second, so such keys expose a writer that
    // uses the wrong order.
    std::string text(int maxLen = 12) {
        static const char* pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\b", "\t", "\n", "\f", "\r", "\x01",
                                       "\x1f", "\x7f", "é", "я", "Ж", "€", "\xef\xbf\xbf", "\xee\x80\x80", "😀", "𝄞", "~", "_", "-"};
        std::string s;
        const int n = range(0, maxLen);
        for (int i = 0; i < n; ++i) s += pieces[range(0, static_cast<int>(std::size(pieces)) - 1)];
        return s;
    }
    std::string nonEmpty() {
        std::string s = text();
        return s.empty() ? "x" : s;
    }
    // JavaScript lists integer-like keys first and in ascending number order, whatever the
    // insertion order, so they test whether the key order is really the canonical one. Ids may
    // repeat, and a repeated one overwrites the earlier entry.
    std::string id() {
        switch (range(0, 4)) {
        case 0: return std::to_string(range(0, 20));  // integer-like keys
        case 1: return "lib-" + std::to_string(range(0, 99)) + (coin() ? "-linux-x64" : "");
        default: return nonEmpty();
        }
    }
    // Each case aims at a different part of number formatting. Eighths are exact in binary. The
    // ldexp case spans the whole exponent range, down to subnormals and results that round to
    // zero, possibly negative zero. The powers of ten run from 1e-12 to 9e25 and so cross the
    // points where JavaScript switches to exponent notation.
    double anyDouble() {
        switch (range(0, 5)) {
        case 0: return std::uniform_real_distribution<double>(0, 1)(rng_);
        case 1: return std::uniform_real_distribution<double>(-1e-6, 1e-6)(rng_);
        case 2: return static_cast<double>(range(-1000000, 1000000)) / 8.0;
        case 3: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), range(-1074, 1023));
        case 4: return std::pow(10.0, range(-12, 25)) * range(1, 9);
        default: return static_cast<double>(range(-5, 5));
        }
    }
    // Stays within 0 to 1, both ends included; the largest power-of-ten result is 9 * 0.1, about
    // 0.9.
    double werValue() {
        switch (range(0, 4)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return std::pow(10.0, -range(1, 12)) * range(1, 9);
        default: return std::uniform_real_distribution<double>(0, 1)(rng_);
        }
    }
    // Arrays and objects can be drawn only at depths 0 to 3. At depth 4 the range shrinks to the
    // scalar cases, so the recursion ends after at most four nested containers.
    Json value(int depth = 0) {
        switch (range(0, depth > 3 ? 4 : 6)) {
        case 0: return nullptr;
        case 1: return coin();
        // Widened before multiplying, because the product overflows int. Its magnitude is at most
        // 2e9 * 4e6 = 8e15, below 2^53 (about 9.007e15), so a JavaScript number holds it exactly.
        case 2: return static_cast<std::int64_t>(range(-2000000000, 2000000000)) * range(0, 4000000);
        case 3: return anyDouble();
        case 4: return text();
        case 5: {
            Json a = Json::array();
            for (int i = range(0, 4); i > 0; --i) a.push_back(value(depth + 1));
            return a;
        }
        default: {
            Json o = Json::object();
            for (int i = range(0, 4); i > 0; --i) o[id()] = value(depth + 1);
            return o;
        }
        }
    }
    // Fields are gathered in a list first so that they can be shuffled; the ordered object then
    // keeps that random order on the wire. The first five fields are present in every component,
    // the others by chance.
    OrderedJson component() {
        static const char* kinds[] = {"stt_runtime", "stt_model", "llm_runtime", "llm_model", "onnx_runtime", "onnx_model"};
        static const char* profiles[] = {"low-end", "mid-range", "high-end"};
        static const char* speeds[] = {"slow", "medium", "fast", "realtime"};
        std::vector<std::pair<std::string, OrderedJson>> fields;
        fields.push_back({"display_name", nonEmpty()});
        fields.push_back({"kind", kinds[range(0, 5)]});
        fields.push_back({"url", "https://h/" + text(3) + "/lib" + std::to_string(range(0, 50)) + ".so"});
        std::string sha;
        for (int i = 0; i < 64; ++i) sha += "0123456789abcdef"[range(0, 15)];
        fields.push_back({"sha256", sha});
        // The size is either a whole number, up to 2e12, or one with a fractional part, so both
        // number forms pass through the manifest parser.
        if (coin()) fields.push_back({"size_bytes", static_cast<std::int64_t>(range(1, 2000000000)) * range(1, 1000)});
        else fields.push_back({"size_bytes", range(1, 100000) + std::uniform_real_distribution<double>(0, 0.999)(rng_)});
        if (coin(0.4)) {
            OrderedJson a = OrderedJson::array();
            for (int i = range(0, 4); i > 0; --i) a.push_back(profiles[range(0, 2)]);
            fields.push_back({"recommended_for", a});
        }
        if (coin(0.4)) fields.push_back({"required_for_engine", coin() ? OrderedJson(text()) : OrderedJson(nullptr)});
        if (coin(0.4)) fields.push_back({"version", text()});
        if (coin(0.4)) {
            OrderedJson m = OrderedJson::object();
            for (int i = range(0, 5); i > 0; --i) {
                std::string k = id();
                if (k == "__proto__") k = "proto";
                m[k] = coin(0.7) ? OrderedJson(text()) : OrderedJson(range(0, 9));
            }
            fields.push_back({"metadata", m});
        }
        if (coin(0.3)) fields.push_back({"quant", text()});
        if (coin(0.5)) fields.push_back({"wer_ru", werValue()});
        if (coin(0.3)) fields.push_back({"speed", speeds[range(0, 3)]});
        if (coin(0.4)) {
            OrderedJson a = OrderedJson::array();
            for (int i = range(0, 5); i > 0; --i) a.push_back(coin() ? "ru" : text(3));
            fields.push_back({"languages", a});
        }
        // Each flag may arrive as a boolean, as the string "true" or as the number 1, so the
        // signed bytes must agree with the reference for non-boolean forms too.
        for (const char* b : {"on_demand", "convert_vocab_txt_to_json", "bundled"}) {
            if (coin(0.5)) {
                const int form = range(0, 3);
                fields.push_back({b, form == 0 ? OrderedJson(true) : form == 1 ? OrderedJson(false)
                                                                               : form == 2 ? OrderedJson("true")
                                                                                           : OrderedJson(1)});
            }
        }
        if (coin(0.3)) fields.push_back({"bundle_subdir", "libs-" + text(4).substr(0, 0) + std::to_string(range(0, 9))});
        // A field with an invented name and an arbitrary nested value checks that both writers
        // treat unknown fields alike.
        if (coin(0.3)) fields.push_back({"x_unknown_" + std::to_string(range(0, 9)), value()});
        std::shuffle(fields.begin(), fields.end(), rng_);
        OrderedJson c = OrderedJson::object();
        for (auto& [k, v] : fields) c[k] = v;
        return c;
    }
    OrderedJson manifest() {
        std::vector<std::pair<std::string, OrderedJson>> fields;
        fields.push_back({"schema_version", range(-2, 2)});
        fields.push_back({"version", nonEmpty()});
        // A fixed value is enough, since this test compares the bytes to be signed and verifies no
        // signature.
        fields.push_back({"signature", "c2ln"});
        if (coin(0.4)) fields.push_back({"created_at", text()});
        if (coin(0.4)) fields.push_back({"base_url", coin(0.8) ? OrderedJson(text()) : OrderedJson(nullptr)});
        OrderedJson comps = OrderedJson::object();
        for (int i = range(0, 6); i > 0; --i) comps[id()] = component();
        fields.push_back({"components", comps});
        std::shuffle(fields.begin(), fields.end(), rng_);
        OrderedJson m = OrderedJson::object();
        for (auto& [k, v] : fields) m[k] = v;
        return m;
    }

private:
    std::mt19937 rng_;
};

TEST(CanonicalCrossCheckTest, MatchesAnIndependentWriterByteForByte) {
    // A missing Node fails the test instead of skipping it, so the comparison cannot silently drop
    // out of a run.
    ASSERT_TRUE(QFile::exists("/usr/bin/node")) << "the cross-check needs /usr/bin/node";
    Gen gen(20261216);
    Json input = {{"manifests", Json::array()}, {"values", Json::array()}};
    std::vector<QByteArray> ours;
    for (int i = 0; i < 400; ++i) {
        const OrderedJson doc = gen.manifest();
        // The document as the signer's client would receive it: any layout.
        const std::string wire = doc.dump(gen.coin() ? -1 : gen.range(0, 3));
        const RuntimeManifest m = RuntimeManifest::parse(QByteArray::fromStdString(wire));
        ours.push_back(m.signedBytes());
        // The reference gets the wire text parsed afresh, not anything derived from m, so a
        // mistake in RuntimeManifest cannot reach both sides.
        input["manifests"].push_back(Json::parse(wire));
    }
    std::vector<std::string> ourValues;
    for (int i = 0; i < 1500; ++i) {
        Json v = gen.value();
        ourValues.push_back(CanonicalJson::encode(v));
        input["values"].push_back(v);
    }
    QTemporaryDir dir;
    const QString inputFile = dir.filePath("input.json");
    ASSERT_TRUE(test::writeFile(inputFile, QByteArray::fromStdString(input.dump())));
    QProcess node;
    node.start("/usr/bin/node", {VARNEL_CANONICAL_REF_JS, inputFile});
    // Also returns false when the process could not be started, so a start failure stops the test
    // here.
    ASSERT_TRUE(node.waitForFinished(30000));
    ASSERT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    const Json out = Json::parse(node.readAllStandardOutput().toStdString());
    // The sizes must match before the loops below index into the output by position.
    ASSERT_EQ(out["manifests"].size(), ours.size());
    ASSERT_EQ(out["values"].size(), ourValues.size());
    int checked = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].toStdString(), out["manifests"][i].get<std::string>()) << "manifest " << i;
        ++checked;
    }
    for (size_t i = 0; i < ourValues.size(); ++i) {
        // The input value is printed on a mismatch, so a failing case can be reproduced without
        // running the generator.
        EXPECT_EQ(ourValues[i], out["values"][i].get<std::string>()) << "value " << i << ": " << input["values"][i].dump();
    }
    EXPECT_EQ(checked, 400);
}

}  // namespace
