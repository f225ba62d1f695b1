// The install-layout migration: MonolithicInstallMigrator::detect over 2,000
// legacy files (p50/p99 ms), and moving one 1 GiB model by rename (same
// device) and by the cross-device copy (/dev/shm to a folder on the disk),
// in MB/s beside cp of the same file (cp alone and cp followed by sync of
// the copy, since the migrator flushes its copy before the rename).
// Usage: install_migration_bench [rounds] [target folder]  (default 3, /tmp)
#include "BenchStats.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "runtime/MonolithicInstallMigrator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

using namespace varnel;

namespace {

// Each timed move works on a source written just before it, so rounds do not depend on what an
// earlier move left behind. main first times detection alone on a tree of tiny files, then in each
// round takes one sample each of the rename, the cross-device copy, cp and cp with sync.
// migrateOnce carries out the two migrations and runProgram the outside commands, both inside
// secondsOf. The samples gather in one vector per method, and the medians are printed after the
// last round.
constexpr qint64 kBenchGiB = 1024LL * 1024 * 1024;

// Creates the parent folders, then writes 128 blocks of 8 MiB. The block size must divide
// kBenchGiB, or the last block would run past 1 GiB and mbPerSecond would be wrong. Gives false
// when the file cannot be opened or a block is written short.
bool writeGiB(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    // The block starts uninitialized, so every byte is set here: offsets 0, 1, 2 and 3 give 0, 16,
    // 32 and 49.
    for (qsizetype i = 0; i < block.size(); ++i) block[i] = char((i * 131) >> 3);
    for (qint64 written = 0; written < kBenchGiB; written += block.size()) {
        if (f.write(block) != block.size()) return false;
    }
    return true;
}

// Runs f once on the calling thread, so asynchronous work has to be awaited inside f to be
// counted. The steady clock keeps a change of the system time out of the figure.
double secondsOf(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Holds only for files of kBenchGiB: 1024 MiB in 2 s gives 512. A duration of zero gives 0 instead
// of a division by zero.
double mbPerSecond(double seconds) { return seconds > 0 ? 1024.0 / seconds : 0; }

// True only for a normal exit with code 0. A program that cannot start, crashes or runs beyond ten
// minutes gives false.
bool runProgram(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Detection runs inside this call, so the rename and copy figures include it. The future is
// awaited here because the migrator is a local object that ends with the function.
MigrationResult migrateOnce(const QString& legacy, const QString& runtime) {
    MonolithicInstallMigrator m(legacy, runtime, {.bundledFileNames = [] { return QStringList(); }});
    return awaitFuture(m.migrate(m.detect()), 600000);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and max lifts that, like a negative count, to
    // one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString diskBase = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp");
    AppLog::setDebugPrintFunction([](const QString&) {});

    // Detection over 2,000 files (1,000 .bin, 600 .onnx, 400 .gguf).
    {
        QTemporaryDir dir(diskBase + QStringLiteral("/varnel-detect-XXXXXX"));
        const QString legacy = dir.filePath(QStringLiteral("bundle"));
        // QFile does not create folders; this one call makes both models and models/llm.
        QDir().mkpath(legacy + QStringLiteral("/models/llm"));
        for (int i = 0; i < 2000; ++i) {
            // The index alone picks folder and suffix: 999 gives models/m999.bin, 1000 gives
            // models/m1000.onnx and 1600 gives models/llm/m1600.gguf.
            const QString name = i < 1000   ? QStringLiteral("models/m%1.bin").arg(i)
                                 : i < 1600 ? QStringLiteral("models/m%1.onnx").arg(i)
                                            : QStringLiteral("models/llm/m%1.gguf").arg(i);
            QFile f(legacy + u'/' + name);
            if (!f.open(QIODevice::WriteOnly) || f.write("model") != 5) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
                return 1;
            }
        }
        MonolithicInstallMigrator m(legacy, dir.filePath(QStringLiteral("runtime")));
        qsizetype found = 0;
        // Nothing is migrated here, so each run sees the same tree; found keeps the count of the
        // last run.
        const std::vector<double> ms = bench::timesMs(50, [&] { found = m.detect().artifacts.size(); });
        std::printf("detect over 2000 files: found=%lld  p50=%.2f ms  p99=%.2f ms\n", static_cast<long long>(found),
                    bench::median(ms), bench::percentile(ms, 0.99));
    }

    QTemporaryDir disk(diskBase + QStringLiteral("/varnel-move-XXXXXX"));
    QTemporaryDir shm(QStringLiteral("/dev/shm/varnel-move-XXXXXX"));
    if (!disk.isValid() || !shm.isValid()) {
        std::fprintf(stderr, "no temporary folders\n");
        return 1;
    }
    struct stat a {}, b {};
    ::stat(QFile::encodeName(disk.path()).constData(), &a);
    ::stat(QFile::encodeName(shm.path()).constData(), &b);
    // A rename cannot cross devices, so the copy path is only exercised when the device numbers
    // differ. With /dev/shm as the target folder they match, and the program stops after the
    // detection figures.
    if (a.st_dev == b.st_dev) {
        std::fprintf(stderr, "%s and /dev/shm are one device: no cross-device figure\n", qPrintable(diskBase));
        return 1;
    }
    std::vector<double> rename, copy, cp, cpSync;
    for (int round = 0; round < rounds; ++round) {
        // Rename: the legacy folder and the runtime folder on one device.
        const QString sameLegacy = disk.filePath(QStringLiteral("same/bundle"));
        const QString sameRuntime = disk.filePath(QStringLiteral("same/runtime"));
        // Clears the file that the previous round moved into the runtime folder, so each migration
        // starts with an empty target.
        QDir(disk.filePath(QStringLiteral("same"))).removeRecursively();
        if (!writeGiB(sameLegacy + QStringLiteral("/models/big.bin"))) return 1;
        MigrationResult moved;
        runProgram(QStringLiteral("sync"), {});  // the written source must not be flushed inside the timing
        rename.push_back(secondsOf([&] { moved = migrateOnce(sameLegacy, sameRuntime); }));
        // One model was planted, so any other count means the time does not describe a complete
        // move, and the program ends with 1.
        if (moved.migrated.size() != 1) return 1;

        // Cross-device: /dev/shm to the disk.
        const QString farLegacy = shm.filePath(QStringLiteral("bundle"));
        const QString farRuntime = disk.filePath(QStringLiteral("far/runtime"));
        QDir(disk.filePath(QStringLiteral("far"))).removeRecursively();
        if (!writeGiB(farLegacy + QStringLiteral("/models/big.bin"))) return 1;
        runProgram(QStringLiteral("sync"), {});
        copy.push_back(secondsOf([&] { moved = migrateOnce(farLegacy, farRuntime); }));
        if (moved.migrated.size() != 1) return 1;
        // Gives back the copied 1 GiB before cp needs the same space on the disk.
        QDir(disk.filePath(QStringLiteral("far"))).removeRecursively();

        // cp of the same file, then cp with the copy flushed.
        const QString source = shm.filePath(QStringLiteral("cp-source.bin"));
        const QString target = disk.filePath(QStringLiteral("cp-target.bin"));
        if (!writeGiB(source)) return 1;
        QFile::remove(target);
        runProgram(QStringLiteral("sync"), {});
        cp.push_back(secondsOf([&] { runProgram(QStringLiteral("cp"), {source, target}); }));
        // Without this, the second cp would overwrite an existing file and also pay for truncating
        // it, unlike the first.
        QFile::remove(target);
        runProgram(QStringLiteral("sync"), {});
        // Given a file argument, sync flushes that file and not the whole system. Both commands'
        // process starts are part of the time.
        cpSync.push_back(secondsOf([&] {
            runProgram(QStringLiteral("cp"), {source, target});
            runProgram(QStringLiteral("sync"), {target});
        }));
        QFile::remove(target);
        QFile::remove(source);
        std::printf("round %d: rename %.3f s, copy %.2f s (%.0f MB/s), cp %.2f s (%.0f MB/s), cp+sync %.2f s (%.0f MB/s)\n",
                    round + 1, rename.back(), copy.back(), mbPerSecond(copy.back()), cp.back(), mbPerSecond(cp.back()),
                    cpSync.back(), mbPerSecond(cpSync.back()));
        std::fflush(stdout);
    }
    // The rates come from the median time, not from a median of rates: times of 1, 2 and 4 s give
    // 512 MB/s.
    std::printf("1 GiB, median of %d: rename %.1f ms; cross-device copy %.0f MB/s; cp %.0f MB/s; cp+sync %.0f MB/s\n", rounds,
                bench::median(rename) * 1000, mbPerSecond(bench::median(copy)), mbPerSecond(bench::median(cp)),
                mbPerSecond(bench::median(cpSync)));
    return 0;
}
