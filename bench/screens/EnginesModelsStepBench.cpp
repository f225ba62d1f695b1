// The engines-and-models page's figures: the main-loop time of one status
// map of the download service while a speech download runs, with every
// speech entry of the catalogue on the page (the page rebuilt, its events
// handled and the window repainted at 1280x800), and of one chip update
// (the chip's copy, its size and its repaint), with p50 and p99 of each;
// the page's figure also without the paint.
//   engines_models_step_bench [maps]     (under Xvfb or QT_QPA_PLATFORM=offscreen)
#include "BenchStats.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/OnboardingController.h"
#include "runtime/ModelCatalog.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelRegistry.h"
#include "screens/UiClock.h"
#include "screens/models/ModelDownloadChip.h"
#include "screens/onboarding/EnginesModelsStep.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>

using namespace varnel;

namespace {

// The controller with a speech download running and no disk work.
class BenchOnboarding : public OnboardingController {
public:
    using OnboardingController::OnboardingController;
    QFuture<void> refreshModelStates() override { return readyFuture(); }
    QFuture<void> recommendStt() override { return readyFuture(); }
    QFuture<void> discoverLlmModels() override { return readyFuture(); }
    void runDownload() {
        setSttDownloading(true);
        Q_EMIT changed();
    }
};

void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int maps = argc > 1 ? std::max(20, std::atoi(argv[1])) : 400;
    std::printf("engines-and-models page (%s, %d cores)\n", qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount());
    QTemporaryDir dir;
    auto registry = ModelRegistry::instance();
    ModelDownloadService::Options options;
    options.modelsDir = dir.path() + QStringLiteral("/models");
    auto downloads = std::make_shared<ModelDownloadService>(options);
    OnboardingController::Services s;
    s.prefs = std::make_shared<PreferencesStore>(dir.path() + QStringLiteral("/prefs.json"));
    s.downloads = downloads;
    s.models = registry;
    s.runtimeDir = dir.path() + QStringLiteral("/runtime");
    BenchOnboarding controller(std::move(s));
    const QList<ModelCatalogEntry> catalogue = ModelCatalog::visibleSttEntries();
    controller.selectSttModel(catalogue.value(0));

    QWidget window;
    window.resize(1280, 800);
    window.setStyleSheet(QStringLiteral("background: #121214;"));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* page = new EnginesModelsStep(&controller, UiClock::system(), {}, {}, [catalogue] { return catalogue; }, &window);
    column->addWidget(page);
    auto* chip = new ModelDownloadChip(downloads, registry, &window);
    window.show();
    for (int i = 0; i < 10; ++i) settle();
    controller.runDownload();
    settle();

    ModelDownloadStatus status;
    status.entry = controller.sttModelFiles(catalogue.value(0)).value(0);
    status.state = DownloadState::downloading;
    status.totalBytes = 500000000;
    qint64 received = 0;
    auto nextMap = [&] {
        received = (received + 65536) % status.totalBytes;
        status.receivedBytes = received;
        ModelDownloadStatusMap map;
        map.insert(status.entry.id, status);
        return map;
    };
    const int rebuildsBefore = page->rebuildCount();
    const std::vector<double> pageTimes = bench::timesMs(maps, [&] {
        downloads->statusStream().add(nextMap());
        settle();
        window.repaint();
    });
    std::printf("%-48s p50 %7.3f ms   p99 %7.3f ms   (%d maps, %d rebuilds, %d cards)\n",
                "page: one status map (rebuild, events, paint)", bench::median(pageTimes), bench::percentile(pageTimes, 0.99),
                maps, page->rebuildCount() - rebuildsBefore, int(page->cards().size()));

    const std::vector<double> rebuildTimes = bench::timesMs(maps, [&] {
        downloads->statusStream().add(nextMap());
        settle();
    });
    std::printf("%-48s p50 %7.3f ms   p99 %7.3f ms   (%d maps)\n", "page: one status map, no paint", bench::median(rebuildTimes),
                bench::percentile(rebuildTimes, 0.99), maps);
    window.repaint();

    // The chip alone: its copy of the map and its repaint.
    page->hide();
    chip->resize(chip->sizeHint());
    chip->show();
    const std::vector<double> chipTimes = bench::timesMs(maps, [&] {
        chip->follow(nextMap());
        chip->repaint();
    });
    std::printf("%-48s p50 %7.3f ms   p99 %7.3f ms   (%d updates)\n", "chip: one update (copy, size, paint)",
                bench::median(chipTimes), bench::percentile(chipTimes, 0.99), maps);
    return 0;
}
