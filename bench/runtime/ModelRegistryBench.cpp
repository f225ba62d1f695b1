// ModelRegistry::checkAllModels over its 45 entries, as start-up runs it to
// pick the default engine: a fresh support folder (only the bundled models on
// disk) and one where every catalogue file lies in the user's folder (sparse
// files of their catalogue size), p50 and p99 in milliseconds. The log lines
// are swallowed, so the figure is the file checks and the summary.
// Usage: model_registry_bench [runs]  (default 500)
#include "BenchStats.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/AppPathsPort.h"
#include "runtime/ModelRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

using namespace varnel;

namespace {

class BenchPaths : public AppPathsPort {
public:
    BenchPaths(QString data, QString bundle) : data_(std::move(data)), bundle_(std::move(bundle)) {}
    QString home() const override { return data_; }
    QString appDataDir() const override { return data_; }
    QString cacheDir() const override { return data_; }
    QString bundleBase() const override { return bundle_; }

private:
    QString data_, bundle_;
};

void measure(const char* label, const std::shared_ptr<ModelRegistry>& registry, int runs) {
    int valid = 0;
    const std::vector<double> ms = bench::timesMs(runs, [&] {
        const auto states = awaitFuture(registry->checkAllModels());
        valid = int(std::count(states.cbegin(), states.cend(), ModelFileState::valid));
    });
    std::printf("%-34s entries=%lld valid=%d  p50=%.3f ms  p99=%.3f ms\n", label, static_cast<long long>(registry->entries().size()),
                valid, bench::median(ms), bench::percentile(ms, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    AppLog::setDebugPrintFunction([](const QString&) {});
    QTemporaryDir dir;
    ModelRegistry::Options options;
    options.baseUrl = QString();

    auto fresh = std::make_shared<ModelRegistry>(options);
    fresh->init(std::make_shared<BenchPaths>(dir.filePath("fresh"), AppPaths::assetBaseDir()));
    measure("fresh home, bundled models only", fresh, runs);

    auto full = std::make_shared<ModelRegistry>(options);
    full->init(std::make_shared<BenchPaths>(dir.filePath("full"), AppPaths::assetBaseDir()));
    for (const ModelFileEntry& e : full->entries()) {
        const QString path = ModelRegistry::filePath(e, full->modelsDir());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(std::max<qint64>(e.sizeBytes, 1))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    measure("every file in the user's folder", full, runs);
    return 0;
}
