// Figures for the integrity check and the manifest's canonical text:
//   1. verifying 11 libraries of 50 MB at a cold start (no hash cache) and at
//      the next start (cache warm: no library bytes read);
//   2. hashing 1 GB with flat memory (peak RSS before and after);
//   3. parsing and canonicalising a manifest of 1,000 components.
// Usage: runtime_bench [work folder]  (default: a temporary folder)
#include "ProcessMemory.h"

#include "core/AppLog.h"
#include "core/Json.h"
#include "runtime/FileDigest.h"
#include "runtime/LibraryIntegrityVerifier.h"
#include "runtime/RuntimeManifest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <random>
#include <unistd.h>

using namespace varnel;

namespace {

// Builds its inputs from fixed seeds, so every run hashes the same bytes, and prints one line per
// measurement. The libraries' checksums go into a list on disk that the verifier reads, and two
// verifications share one data folder, so the second can use what the first stored there. The
// large file and the manifest are then measured on their own. The helper here fills the file in 1
// MiB blocks of fresh random words and cuts the last one to fit: 2.5 MiB is written as 1, 1 and
// 0.5.
void writeRandomFile(const QString& path, qint64 size, unsigned seed) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    std::mt19937_64 rng(seed);
    std::vector<quint64> block(1 << 17);  // 1 MiB
    for (qint64 done = 0; done < size; done += 1 << 20) {
        for (auto& w : block) w = rng();
        f.write(reinterpret_cast<const char*>(block.data()), std::min<qint64>(1 << 20, size - done));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    QTemporaryDir tmp;
    // A folder given by the caller outlives the program, while the temporary one is deleted at
    // exit.
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const QString base = root + "/assets/";
    const QString appData = root + "/data";
    QDir().mkpath(base + "libs");
    QDir().mkpath(appData + "/runtime");
    // A reused work folder may still hold the hash cache of an earlier run, and then the first
    // verification would not be a cold start.
    QFile::remove(appData + "/runtime/integrity_hash_cache.json");

    // 1. Eleven 50 MB libraries listed in the bundle's checksum list.
    constexpr qint64 kLib = 50LL << 20;
    Json list = Json::object();
    QStringList paths;
    for (int i = 0; i < 11; ++i) {
        const QString rel = QStringLiteral("libs/lib%1.so").arg(i);
        // Seeds 100 to 110 give each library different contents, so no two share a digest.
        writeRandomFile(base + rel, kLib, 100 + i);
        QFile f(base + rel);
        f.open(QIODevice::ReadOnly);
        QCryptographicHash h(QCryptographicHash::Sha256);
        // Hashing through Qt directly keeps the expected digests independent of FileDigest.
        h.addData(&f);
        // The key is the path relative to the assets folder, such as libs/lib0.so.
        list[rel.toStdString()] = h.result().toHex().toStdString();
        paths << base + rel;
    }
    QFile lf(base + "libs/libs_manifest.json");
    lf.open(QIODevice::WriteOnly);
    lf.write(QByteArray::fromStdString(list.dump()));
    // Closing flushes the buffered list, which has to be on disk before a verifier reads it.
    lf.close();
    auto run = [&](const char* label) {
        // Each run builds its own verifier, as a new start would. The timer starts afterwards, so
        // loading the manifests is not part of the figure.
        auto v = LibraryIntegrityVerifier::fromManifestsSync(base, appData, appData + "/runtime",
                                                             [](AuditEventType, AuditSeverity, const QVariantMap&) {}).verifier;
        // The counter keeps growing across runs, so only the difference belongs to this one.
        // Reading all eleven libraries once makes 576,716,800 bytes.
        const quint64 bytes0 = FileDigest::bytesRead();
        QElapsedTimer t;
        t.start();
        int verified = 0;
        // The comparison adds 1 for a verified library and 0 otherwise, so 11 means that all
        // passed.
        for (const QString& p : paths) verified += v->verifySync(p).status == LibraryIntegrityStatus::verified;
        std::printf("%-34s %8.1f ms  verified=%d  library bytes read=%llu\n", label, t.nsecsElapsed() / 1e6, verified,
                    static_cast<unsigned long long>(FileDigest::bytesRead() - bytes0));
    };
    // The order matters: the first run leaves the hash cache that the second one is meant to find.
    run("verify 11 x 50 MB, cold start:");
    run("verify 11 x 50 MB, next start:");

    // 2. 1 GB, streamed.
    const QString big = root + "/big.bin";
    writeRandomFile(big, 1LL << 30, 7);
    // VmHWM is the peak so far and does not fall by itself. If an earlier section already needed
    // more memory than the hashing does, both printed values are equal.
    const long rssBefore = long(bench::statusKb("VmHWM:"));
    QElapsedTimer t;
    t.start();
    const QString digest = FileDigest::sha256OfFile(big);
    const double ms = t.nsecsElapsed() / 1e6;
    // The file is 1024 MiB, so 2000 ms would give 512 MB/s. It was written just before, so much of
    // it may come from the page cache rather than the disk.
    std::printf("%-34s %8.1f ms  (%.0f MB/s)  peak RSS %ld -> %ld kB  %s\n", "sha256OfFile 1 GB:", ms,
                1024.0 / (ms / 1000.0), rssBefore, long(bench::statusKb("VmHWM:")), qPrintable(digest.left(16)));
    QFile::remove(big);

    // 3. A manifest of 1,000 components.
    OrderedJson comps = OrderedJson::object();
    // The entries mix two-byte UTF-8 letters, nested objects, arrays, a fraction and booleans, so
    // the canonical text has to deal with each kind. Insertion order is numeric and thus differs
    // from sorted order, where component-10 comes before component-2.
    for (int i = 0; i < 1000; ++i) {
        comps["component-" + std::to_string(i) + "-linux-x64"] = {
            {"display_name", "Компонент " + std::to_string(i)}, {"kind", i % 2 ? "stt_runtime" : "onnx_model"},
            {"url", "https://h/r/lib" + std::to_string(i) + ".so"}, {"sha256", std::string(64, 'a')},
            {"size_bytes", 1000 + i}, {"recommended_for", {"high-end", "low-end"}}, {"languages", {"ru", "en"}},
            {"metadata", {{"a", "b"}, {"n", 1}}}, {"wer_ru", 0.125}, {"on_demand", i % 3 == 0}};
    }
    const QByteArray doc = QByteArray::fromStdString(
        OrderedJson{{"schema_version", 2}, {"version", "1"}, {"signature", "s"}, {"components", comps}}.dump());
    constexpr int kRounds = 20;
    double parseMs = 0, canonMs = 0;
    qsizetype signedSize = 0;
    // Every round parses anew, so no parsed manifest is reused between rounds. Parsing and
    // canonical text have separate timers and sums, which are divided by kRounds when printed.
    for (int r = 0; r < kRounds; ++r) {
        QElapsedTimer p;
        p.start();
        const RuntimeManifest m = RuntimeManifest::parse(doc);
        parseMs += p.nsecsElapsed() / 1e6;
        QElapsedTimer c;
        c.start();
        signedSize = m.signedBytes().size();
        canonMs += c.nsecsElapsed() / 1e6;
    }
    std::printf("%-34s parse %.2f ms, canonical text %.2f ms (%lld bytes of %lld), mean of %d\n",
                "manifest of 1,000 components:", parseMs / kRounds, canonMs / kRounds,
                static_cast<long long>(signedSize), static_cast<long long>(doc.size()), kRounds);
    return 0;
}
