// The local language-model scan and the runtime-components check.
// 1. ModelManager::listLlmModels over 300 Ollama manifests (each with a small
//    GGUF blob) and an LM Studio tree of 2,000 entries (folders, small files,
//    sparse models above 100 MiB): wall time p50/p99, and the longest gap of
//    a 1 ms timer on the main loop while the scan runs (the stall a window
//    would see).
// 2. RuntimeIntegrityChecker::check of twelve libraries (1–9 MiB, hashed in
//    full) beside `sha256sum` of the same files.
// Usage: llm_model_scan_bench [runs]  (default 20)
#include "BenchStats.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Json.h"
#include "platform/AppPathsPort.h"
#include "runtime/ModelManager.h"
#include "runtime/RuntimeIntegrityChecker.h"
#include "runtime/RuntimeManifest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

using namespace varnel;

namespace {

// Plants a made-up home folder with a known number of models, then times scans of it while a timer
// watches the main loop. The class sends the application's path queries into that folder, and HOME
// is pointed there as well. scanBenchTree counts the LM Studio models it plants in
// scanBenchExpected, and scanBenchOnce ends the process if a scan finds a different total, so the
// tree must be complete before the first scan. main then writes twelve libraries with a matching
// manifest and times the checker and sha256sum over the same files.
class ScanBenchPaths : public AppPathsPort {
public:
    explicit ScanBenchPaths(QString root) : root_(std::move(root)) {}
    QString home() const override { return root_ + "/home"; }
    QString appDataDir() const override { return root_ + "/data"; }
    QString cacheDir() const override { return root_ + "/cache"; }
    QString bundleBase() const override { return root_ + "/bundle/"; }

private:
    QString root_;
};

// Raised by scanBenchTree and read by scanBenchOnce. The finished tree gives 400: 200 publishers
// with two models each.
int scanBenchExpected = 0;

// Writes the head, then sets the length. A larger size extends the file without writing data,
// which keeps the big models sparse where the file system allows it; a size below the head's
// length would cut the head off.
bool scanBenchWrite(const QString& path, const QByteArray& head, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(head) == head.size() && f.resize(size);
}

bool scanBenchTree(const QString& home) {
    const QString ollama = home + "/.ollama/models";
    const QString manifests = ModelManager::ollamaManifestsDir(ollama);
    for (int i = 0; i < 300; ++i) {
        // Hashing the index gives each manifest its own digest, and so its own blob file. The
        // digest is of the number, not of the blob's contents.
        const QString hex = QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
        const QString digest = "sha256:" + hex;
        // Both layers name the same blob, but only the first has the model media type. A scan that
        // listed every layer would find two models per manifest instead of one.
        const Json doc = {{"schemaVersion", 2},
                          {"layers", {{{"mediaType", "application/vnd.ollama.image.model"}, {"digest", digest.toStdString()}, {"size", 4096}},
                                      {{"mediaType", "application/vnd.ollama.image.template"}, {"digest", digest.toStdString()}}}}};
        // Three tags share a model folder: index 7 becomes model-2/tag1, and 300 manifests make
        // 100 models.
        const QString model = QString("model-%1").arg(i / 3);
        if (!scanBenchWrite(manifests + "/" + model + "/tag" + QString::number(i % 3), QByteArray::fromStdString(doc.dump()),
                            qint64(doc.dump().size())))
            return false;
        // The file name has a dash after sha256 where the digest in the manifest has a colon.
        if (!scanBenchWrite(ollama + "/blobs/sha256-" + hex, "GGUF", 4096)) return false;
    }
    const QString lm = home + "/.lmstudio/models";
    int entries = 0;
    // A publisher folder counts as one entry and its files as nine, so 200 publishers reach
    // exactly 2000. The repo folders are not counted.
    for (int p = 0; entries < 2000; ++p) {
        const QString publisher = lm + QString("/publisher-%1").arg(p);
        ++entries;
        for (int m = 0; m < 9 && entries < 2000; ++m, ++entries) {
            const QString path = publisher + QString("/repo-%1/file-%2").arg(m % 3).arg(m) + (m % 4 == 0 ? ".gguf" : ".json");
            // Files 0, 4 and 8 end in .gguf, but only 0 and 8 become models, at one byte above 100
            // MiB. File 4 stays at 512 bytes, so the expected count also requires the scan to
            // leave out small .gguf files.
            const bool model = m % 4 == 0 && m % 8 == 0;
            if (model) ++scanBenchExpected;
            if (!scanBenchWrite(path, "GGUF", model ? 104857601 : 512)) return false;
        }
    }
    return true;
}

// Wall time of one scan and the longest gap between ticks of a 1 ms timer.
std::pair<double, double> scanBenchOnce() {
    QElapsedTimer wall, gap;
    double longest = 0;
    QTimer tick;
    tick.setInterval(1);
    // Reads the gap before restarting it, so each tick measures the time since the previous one;
    // an idle loop shows about 1 ms.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    wall.start();
    gap.start();
    tick.start();
    // The timer is already running, so any time this call itself blocks the thread also shows up
    // as a gap.
    QFuture<QList<LlmModelFile>> scan = ModelManager::listLlmModels();
    QFutureWatcher<QList<LlmModelFile>> watcher;
    QEventLoop loop;
    // Connected before setFuture, so the finished signal cannot be missed. If the scan ends
    // between the test below and exec(), the watcher still delivers the signal through the event
    // loop.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(scan);
    if (!scan.isFinished()) loop.exec();
    const double ms = wall.nsecsElapsed() / 1e6;
    tick.stop();
    // Adds the stretch after the last tick, which would otherwise be lost if the scan finished
    // before another tick.
    longest = std::max(longest, gap.nsecsElapsed() / 1e6);
    // The count is tested first because result() needs a result to be present. The expected total
    // is 300 + 400 = 700.
    if (scan.resultCount() == 0 || scan.result().size() != 300 + scanBenchExpected) {
        std::fprintf(stderr, "unexpected model count %lld\n", static_cast<long long>(scan.resultCount() ? scan.result().size() : -1));
        std::exit(1);
    }
    return {ms, longest};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    AppLog::setDebugPrintFunction([](const QString&) {});
    QTemporaryDir dir;
    const auto paths = std::make_shared<ScanBenchPaths>(dir.path());
    // Must come before the first scan. OLLAMA_MODELS is cleared too, since Ollama uses it to
    // relocate its model folder and a value from the shell could lead away from the planted tree.
    qputenv("HOME", paths->home().toUtf8());
    qunsetenv("OLLAMA_MODELS");
    if (!scanBenchTree(paths->home())) {
        std::fprintf(stderr, "cannot build the trees\n");
        return 1;
    }
    ModelManager::init(paths);
    scanBenchOnce();  // warm the page cache
    std::vector<double> wall, stall;
    for (int i = 0; i < runs; ++i) {
        const auto [ms, longest] = scanBenchOnce();
        wall.push_back(ms);
        stall.push_back(longest);
    }
    std::printf("listLlmModels 300 manifests + 2000 LM Studio entries: p50=%.1f ms p99=%.1f ms; longest main-loop gap p50=%.2f ms max=%.2f ms\n",
                bench::median(wall), bench::percentile(wall, 0.99), bench::median(stall), bench::percentile(stall, 1.0));

    // Twelve libraries, hashed in full by the check and by sha256sum.
    const QString runtime = dir.filePath("runtime");
    Json components = Json::object();
    QStringList files;
    for (int i = 0; i < 12; ++i) {
        // Sizes run from 1 to 9 MiB and start again: library 8 has 9 MiB, library 9 has 1 and
        // library 11 has 3, 51 MiB in all. Each is a multiple of four bytes, so filling by 32-bit
        // words leaves no byte unset.
        QByteArray bytes(1048576 * (1 + i % 9), Qt::Uninitialized);
        // A fixed seed per library repeats the same bytes on every run, yet libraries of equal
        // size still differ.
        QRandomGenerator gen(i + 1);
        gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        const QString name = QString("libbench%1.so").arg(i);
        files << runtime + "/libs/" + name;
        if (!scanBenchWrite(files.last(), bytes, bytes.size())) return 1;
        // Digest and size are taken from the bytes just written, so an intact file matches its
        // entry.
        components[QString("bench-%1").arg(i).toStdString()] = {
            {"display_name", name.toStdString()}, {"kind", "stt_runtime"}, {"url", ("https://example.test/" + name).toStdString()},
            {"sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()},
            {"size_bytes", bytes.size()}};
    }
    const Json doc = {{"schema_version", 2}, {"version", "1"}, {"signature", "c2ln"}, {"components", components}};
    const RuntimeManifest manifest = RuntimeManifest::parse(QByteArray::fromStdString(doc.dump()));
    RuntimeIntegrityChecker checker(runtime, dir.filePath("bundle"));
    int valid = 0;
    const std::vector<double> check = bench::timesMs(runs, [&] {
        // Whatever is neither missing nor corrupt counts as valid, 12 when all files match. The
        // value printed is that of the last run.
        const RuntimeIntegrityReport r = checker.check({}, manifest, DeviceProfile::midRange);
        valid = int(r.results().size() - r.missing().size() - r.corrupt().size());
    });
    // One process hashes all twelve files, so its start-up cost is counted once per run.
    const std::vector<double> anchor = bench::timesMs(runs, [&] {
        QProcess p;
        p.start("sha256sum", files);
        p.waitForFinished(60000);
    });
    qint64 total = 0;
    for (const QString& f : files) total += QFileInfo(f).size();
    std::printf("RuntimeIntegrityChecker.check 12 libraries (%.0f MiB, %d valid): p50=%.1f ms p99=%.1f ms; sha256sum p50=%.1f ms p99=%.1f ms\n",
                total / 1048576.0, valid, bench::median(check), bench::percentile(check, 0.99), bench::median(anchor),
                bench::percentile(anchor, 0.99));
    return 0;
}
