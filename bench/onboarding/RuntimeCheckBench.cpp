// The onboarding's runtime check over loopback: ensureRuntimeStateChecked
// from the request to the stored report, for a signed manifest (signed at
// start by the test signer, its key through the development override) of 20
// components already in place (18 of 1 MiB, hashed; two sparse 500 MB ones,
// checked by size), with the main loop's worst lateness meanwhile; beside it
// sha256sum of the 18 small files as the anchor. Medians of five runs.
// Usage: onboarding_runtime_check_bench [runs]  (default 5)
#include "BenchStats.h"
#include "LoopLateness.h"
#include "ManifestSigning.h"
#include "support/LoopbackHttpServer.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/OnboardingController.h"
#include "runtime/ComponentDownloader.h"
#include "runtime/ManifestService.h"
#include "runtime/RuntimeIntegrityChecker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>

using namespace varnel;
using namespace varnel::test;

// Lays out a runtime folder on disk, describes it in a signed manifest, serves that over loopback
// and times the controller's check of the folder against it. Folder, manifest and server are
// shared by the runs, while each run builds its own controller, services and preferences file. The
// component list must be complete before it is signed, and the key override and the server route
// are in place before the first run. The exit code depends on the components being found valid,
// not on the times.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    AppLog::setDebugPrintFunction([](const QString&) {});
    QTemporaryDir dir;
    const QString runtime = dir.filePath("runtime");
    QDir().mkpath(runtime + "/libs");
    Json components = Json::object();
    QStringList smallFiles;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("libpart%1.so").arg(i);
        const QString path = runtime + "/libs/" + name;
        // Parts 0 to 17 hold 1 << 20 = 1,048,576 written bytes each; parts 18 and 19 are
        // 500,000,000 bytes long.
        const bool big = i >= 18;
        const qint64 size = big ? 500LL * 1000 * 1000 : 1 << 20;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // Filler of the length of a SHA-256 in hex. The big parts keep it, since no digest is
        // computed for them.
        QString sha(64, u'0');
        if (big) {
            f.resize(size);  // sparse
        } else {
            // The offset moves on by 1 MiB per part, so part 3 starts at 3 << 20 = 3,145,728.
            const QByteArray bytes = LoopbackHttpServer::patternBytes(qint64(i) << 20, size);
            f.write(bytes);
            sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            // Only the written files go to sha256sum later, 18 MiB in total.
            smallFiles << path;
        }
        // Closing flushes buffered writes, so the later readers find the whole file.
        f.close();
        components[QStringLiteral("part-%1").arg(i).toStdString()] =
            Json{{"display_name", name.toStdString()}, {"kind", "stt_runtime"}, {"url", ("libs/" + name).toStdString()},
                 {"sha256", sha.toStdString()}, {"size_bytes", size}};
    }
    const Json doc = {{"schema_version", 2}, {"version", "2026.12.9"}, {"created_at", "2026-12-01T10:00:00Z"},
                      {"components", components}};
    const SignedManifests signedDocs = signManifests({"dev"}, {{"m", doc, "dev"}});
    // The public half of the key that signed document "m". It has to be set before the loop below
    // creates its first ManifestService.
    qputenv("STT_MANIFEST_PUBKEY_OVERRIDE", signedDocs.publicKeysBase64["dev"]);
    LoopbackHttpServer server;
    LoopbackHttpServer::Response r;
    r.body = signedDocs.bodies["m"];
    server.serve("/runtime/linux/0.15.0/manifest.json", r);
    std::printf("20 components (18 × 1 MiB hashed, 2 × 500 MB by size), %d runs, %d cores\n", runs, QThread::idealThreadCount());

    std::vector<double> wall;
    std::vector<double> worstLate;
    bool allValid = true;
    for (int i = 0; i < runs; ++i) {
        OnboardingController::Services s;
        // A new file name per run (prefs0.json, prefs1.json and so on), so no run opens the
        // preferences of an earlier one.
        s.prefs = std::make_shared<PreferencesStore>(dir.filePath(QStringLiteral("prefs%1.json").arg(i)));
        s.manifests = ManifestService::createDefault();
        s.components = std::make_shared<ComponentDownloader>();
        s.integrity = std::make_shared<RuntimeIntegrityChecker>(runtime, dir.filePath("bundle"));
        s.runtimeDir = runtime;
        s.runtimeManifestUrl = server.url("/runtime/linux/0.15.0/manifest.json");
        OnboardingController c(std::move(s));
        bench::LoopLateness late;
        late.start();
        // Started after the services and the controller are built, so their construction is not in
        // the figure.
        QElapsedTimer t;
        t.start();
        awaitFuture(c.ensureRuntimeStateChecked(), 120000);
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        late.stop();
        worstLate.push_back(double(late.worst));
        // A run that leaves no report counts as invalid, and one invalid run keeps the flag false
        // to the end.
        allValid = allValid && c.runtimeIntegrity() && c.runtimeIntegrity()->allValid();
    }
    std::vector<double> anchor;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        // The anchor includes launching the process, as the clock starts before it does.
        t.start();
        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), smallFiles);
        // -1 waits without a time limit.
        sum.waitForFinished(-1);
        anchor.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("ensureRuntimeStateChecked  median %7.1f ms, worst main-loop lateness median %.0f ms (max %.0f ms), all valid: %s\n",
                bench::median(wall), bench::median(worstLate), bench::percentile(worstLate, 1.0), allValid ? "yes" : "NO");
    // A ratio above 1 means the check took longer: 36 ms against 30 ms prints 1.20.
    std::printf("sha256sum of the 18 files  median %7.1f ms  (check / anchor %.2f)\n", bench::median(anchor),
                bench::median(wall) / bench::median(anchor));
    return allValid ? 0 : 1;
}
