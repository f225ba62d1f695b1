// Random and mutated input for the manifest parser: it must refuse or accept,
// never crash or hang. (A libFuzzer target does the same when clang is set up.)
#include "runtime/ManifestFormatException.h"
#include "runtime/RuntimeManifest.h"

#include <gtest/gtest.h>
#include <random>

using namespace varnel;

namespace {

// The starting point for the mutations. It fills many optional fields and mixes value types in
// metadata, so that edits reach many branches of the parser; the signature is only text, as
// nothing is verified here.
const char* kSeed = R"({"schema_version":2,"version":"1","signature":"s","base_url":"https://h/","components":{"a-linux-x64":{"display_name":"A","kind":"onnx_runtime","url":"x/libonnxruntime.so","sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","size_bytes":1.5,"recommended_for":["low-end"],"metadata":{"k":"v","n":1},"wer_ru":0.5,"speed":"fast","languages":["ru"],"on_demand":true,"bundle_subdir":"libs-stt"}}})";

// Gives 0 for accepted, 1 for a format error and 2 for a type error. Any other exception escapes
// and fails the test. Calling signedBytes also runs the code that writes the manifest out again.
int parseOutcome(const QByteArray& bytes) {
    try {
        RuntimeManifest::parse(bytes).signedBytes();
        return 0;
    } catch (const ManifestFormatException&) {
        return 1;
    } catch (const ManifestTypeError&) {
        return 2;
    }
}

TEST(ManifestRandomInputTest, MutationsOfAValidDocumentNeverCrash) {
    ASSERT_EQ(parseOutcome(kSeed), 0);
    // A fixed seed makes each run produce the same mutations, so a failure can be repeated.
    std::mt19937 rng(7);
    const QByteArray seed(kSeed);
    const char alphabet[] = "{}[]\":,0123456789.eE+-tfnul\\ abcdefx\x00\xff";
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        QByteArray b = seed;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which lets an insert append; removal and
            // replacement skip that case.
            const int pos = static_cast<int>(rng() % static_cast<unsigned>(b.size() + 1));
            switch (rng() % 3) {
            // The minus 1 drops the literal's terminator; the zero byte inside the alphabet stays
            // in play.
            case 0: b.insert(pos, alphabet[rng() % (sizeof alphabet - 1)]); break;
            case 1: if (pos < b.size()) b.remove(pos, 1 + static_cast<int>(rng() % 8)); break;
            default: if (pos < b.size()) b[pos] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            }
        }
        accepted += parseOutcome(b) == 0 ? 1 : 0;
    }
    EXPECT_GT(accepted, 0);  // some mutations stay valid, so the deep paths run too
}

TEST(ManifestRandomInputTest, RandomBytesAndDeepNestingAreRefused) {
    std::mt19937 rng(11);
    for (int i = 0; i < 5000; ++i) {
        QByteArray b;
        // Lengths run from 0 to 63, so empty input is covered too.
        for (int n = static_cast<int>(rng() % 64); n > 0; --n) b.append(static_cast<char>(rng() & 0xff));
        EXPECT_NE(parseOutcome(b), 0);
    }
    // Deep nesting must end as a format error and not exhaust the stack; the second document
    // closes its brackets, so it is not refused merely for being cut short.
    EXPECT_EQ(parseOutcome(QByteArray(100000, '[')), 1);
    EXPECT_EQ(parseOutcome(QByteArray("{\"schema_version\":1,\"version\":\"v\",\"signature\":\"s\",\"components\":") +
                           QByteArray(5000, '[') + QByteArray(5000, ']') + "}"),
              1);
}

}  // namespace
