// UpdateCheckService.readCache of a cached 50-artifact release (JSON, base64,
// Ed25519 over the stored payload, the artifacts read again) and
// fetchManifest of the same envelope from a loopback server on the same
// loop (request, decoding, verification, artifacts), p50 and p99, with
// `openssl pkeyutl -verify` on the same payload as the anchor for the
// signature part (its figure includes starting the process).
// Usage: update_check_bench [runs]  (default 1000; the signer needs /usr/bin/node)
#include "BenchStats.h"
#include "OpensslVerifyAnchor.h"
#include "ManifestSigning.h"
#include "support/LoopbackHttpServer.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "updates/SignatureKeyRing.h"
#include "updates/UpdateCheckService.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

using namespace varnel;

namespace {

void report(const char* what, const std::vector<double>& ms) { bench::printPercentiles(what, ms, 48); }

}  // namespace

// Sets up one signed release, fetches it once to prove the setup, stores it in the cache, then
// times the cached read, the bare signature check, the fetch and the openssl process in turn. The
// exit status depends on correctness alone, never on how slow a figure is.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
    AppLog::setDebugPrintFunction([](const QString&) {});

    Json components = Json::array();
    for (int i = 0; i < 50; ++i) {
        // Even i gives linux, so 25 of the 50 are linux and 25 macos. The linux ones alternate
        // between x86_64 (i = 0, 4, 8) and arm64 (i = 2, 6, 10), while every macos one is arm64.
        const bool linux_ = i % 2 == 0;
        components.push_back({{"os", linux_ ? "linux" : "macos"},
                              {"arch", i % 4 == 0 ? "x86_64" : "arm64"},
                              {"format", linux_ ? "appimage" : "dmg"},
                              {"filename", "Varnel-0.16." + std::to_string(i) + ".bin"},
                              {"url", "https://downloads.example.test/Varnel-0.16." + std::to_string(i) + ".bin"},
                              {"version", "0.16." + std::to_string(i)},
                              {"sha256", std::string(64, "0123456789abcdef"[i % 16])},
                              {"size_bytes", 73400320 + i}});
    }
    // Serialised once and kept as bytes: the signature covers exactly these bytes, indentation
    // included, so dumping the JSON again in another layout would no longer match it.
    const QByteArray payload = QByteArray::fromStdString(
        Json({{"version", "0.16.49"}, {"released_at", "2026-12-20T10:00:00Z"}, {"components", components}}).dump(2));
    const test::SignedManifests signedSet =
        test::signManifests({"new", "old"}, {{"release", Json(), "old", false, std::nullopt, payload}});
    const QByteArray signatureB64 = signedSet.signatures["release"];
    // Base64 carries the payload through the outer JSON byte for byte, so what is decoded is what
    // was signed.
    const QByteArray envelope = QByteArray::fromStdString(
        Json({{"signed_payload_b64", payload.toBase64().toStdString()}, {"signature_b64", signatureB64.toStdString()}})
            .dump());
    // The signing key comes second, so a check in list order fails on "new" before it succeeds on
    // "old".
    const QList<QByteArray> ring{signedSet.publicKeys["new"], signedSet.publicKeys["old"]};
    std::printf("release: 50 artifacts (25 for linux), payload %lld bytes, envelope %lld bytes; ring of 2 keys, "
                "signed by the old one (both tried)\n",
                static_cast<long long>(payload.size()), static_cast<long long>(envelope.size()));

    test::LoopbackHttpServer server;
    test::LoopbackHttpServer::Response answer;
    answer.body = envelope;
    // The handler holds a reference, so answer must stay alive for as long as requests are served.
    server.setHandler([&answer](const test::LoopbackHttpServer::Request&) { return answer; });
    QTemporaryDir dir;
    UpdateCheckService::Inputs in;
    // dir is declared before the service and so is destroyed after it, which keeps the preferences
    // folder in place for the service's whole life.
    in.prefs = std::make_shared<PreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    in.baseUrl = server.baseUrl();
    in.currentVersion = QStringLiteral("0.15.0");
    in.trustedKeys = [ring] { return ring; };
    UpdateCheckService service(std::move(in));

    const auto fetched = awaitFuture(service.fetchManifest());
    // 25 is the linux half of the 50; any other count means the later timings would measure
    // something else, so the run stops here.
    if (!fetched || fetched->artifacts.size() != 25) {
        std::printf("the fetch did not give the 25 linux artifacts\n");
        return 1;
    }
    // Has to come before the first readCache, which reads back what is stored here.
    service.storeCache(*fetched);
    for (int i = 0; i < 20; ++i) service.readCache();  // warm-up
    int misses = 0;
    report("readCache (with the signature check again)", bench::timesMs(runs, [&] {
               const auto r = service.readCache();
               // The null test comes first, so an empty result counts as a miss without being
               // dereferenced.
               misses += !r || !r->artifactsVerified;
           }));
    report("  SignatureKeyRing.verify (both keys)",
           bench::timesMs(runs, [&] {
               // The signature's base64 decoding falls inside the timed call; the payload is
               // already raw bytes.
               SignatureKeyRing::verify(payload, QByteArray::fromBase64(signatureB64), ring);
           }));
    // Caps the slower fetches: the default 1000 runs become 300, while 50 stay 50.
    const int fetchRuns = std::min(runs, 300);
    report("fetchManifest over loopback", bench::timesMs(fetchRuns, [&] {
               const auto r = awaitFuture(service.fetchManifest());
               misses += !r || !r->artifactsVerified;
           }));

    int failures = 0;
    // Given only the "old" public key, the one that matches the signature, so unlike the ring
    // there is no failed attempt first. At most 100 runs, as each starts a process.
    report("openssl pkeyutl -verify (process, anchor)",
           bench::opensslVerifyTimesMs(dir.path(), payload, QByteArray::fromBase64(signatureB64), signedSet.pems["old"],
                                       std::min(runs, 100), failures));
    if (misses) std::printf("%d reads or fetches lost the verified artifacts\n", misses);
    if (failures) std::printf("openssl refused the signature %d times\n", failures);
    return misses || failures ? 1 : 0;
}
