// ManifestService::verify on a signed catalogue of 200 components (UTF-8
// check, parse, canonical text, Ed25519), p50 and p99, with the parts apart,
// and `openssl pkeyutl -verify` on the same signed bytes as the anchor for the
// signature part (its figure includes starting the openssl process, so the
// in-process signature check is shown beside it).
// Usage: manifest_verify_bench [runs]  (default 2000; the signer needs /usr/bin/node)
#include "BenchStats.h"
#include "OpensslVerifyAnchor.h"
#include "ManifestSigning.h"

#include "core/AppLog.h"
#include "runtime/ManifestService.h"
#include "runtime/RuntimeManifest.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

using namespace varnel;

using bench::printPercentiles;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    AppLog::setDebugPrintFunction([](const QString&) {});

    const test::SignedManifests signedSet =
        test::signManifests({"new", "old"}, {{"catalog", test::sampleManifest(200), "old"}});
    const QByteArray body = signedSet.bodies["catalog"];
    const QList<QByteArray> ring{signedSet.publicKeys["new"], signedSet.publicKeys["old"]};
    ManifestService service(&ManifestHttpFetcher::get, [ring] { return ring; }, &ManifestService::verifyEd25519,
                            &ManifestService::sha256Hex);
    std::printf("catalogue: 200 components, %lld bytes; ring of 2 keys, signed by the old one (both tried)\n",
                static_cast<long long>(body.size()));

    for (int i = 0; i < 50; ++i) service.verify(body);  // warm-up
    printPercentiles("ManifestService.verify (whole)", bench::timesMs(runs, [&] { service.verify(body); }));
    printPercentiles("  RuntimeManifest.parse", bench::timesMs(runs, [&] { RuntimeManifest::parse(body); }));
    const RuntimeManifest parsed = RuntimeManifest::parse(body);
    printPercentiles("  signedBytes (canonical text)", bench::timesMs(runs, [&] { parsed.signedBytes(); }));
    const QByteArray message = parsed.signedBytes();
    const QByteArray signature = QByteArray::fromBase64(parsed.signature.toLatin1());
    printPercentiles("  verifyEd25519 (one key)",
                     bench::timesMs(runs, [&] { ManifestService::verifyEd25519(message, signature, ring[1]); }));

    QTemporaryDir dir;
    int failures = 0;
    const auto anchor =
        bench::opensslVerifyTimesMs(dir.path(), message, signature, signedSet.pems["old"], std::min(runs, 100), failures);
    printPercentiles("openssl pkeyutl -verify (process, anchor)", anchor);
    if (failures) std::printf("openssl refused the signature %d times\n", failures);
    return failures ? 1 : 0;
}
