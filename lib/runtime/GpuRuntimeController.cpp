/*
 * Reads the manifest stored in the runtime folder, waits for the device profile, then hands both
 * to the integrity checker and keeps its report. check() does this work on each call, while
 * ensureChecked() skips it once checked_ is set. The reveal accessors hold no state here and pass
 * through to the process-wide GpuRevealFlag.
 */
#include "runtime/GpuRuntimeController.h"

#include "core/AppLog.h"
#include "core/startup/CoTask.h"
#include "runtime/GpuRevealFlag.h"

#include <QFile>
#include <QPointer>

namespace varnel {

namespace {

void grcLog(const QString& message, const QString& error = QString()) {
    AppLog::log(QStringLiteral("[GpuRuntimeController] ") + message, QStringLiteral("runtime"), error);
}

}  // namespace

GpuRuntimeController::GpuRuntimeController(std::shared_ptr<RuntimeIntegrityChecker> checker,
                                           std::shared_ptr<ComponentDownloader> downloader, QString runtimeDir,
                                           QString manifestUrl, DeviceProfileProvider profile,
                                           EngineFamilyProvider families)
    : checker_(std::move(checker)),
      downloader_(std::move(downloader)),
      runtimeDir_(std::move(runtimeDir)),
      manifestUrl_(std::move(manifestUrl)),
      profile_(std::move(profile)),
      families_(std::move(families)) {}

std::optional<RuntimeManifest> GpuRuntimeController::readCachedManifest() const {
    QFile file(runtimeDir_ + QStringLiteral("/manifest.json"));
    if (!file.exists()) return std::nullopt;
    // Open, read and parse failures all end in the catch below, so an unreadable manifest is
    // logged and then looks to callers like an absent one.
    try {
        if (!file.open(QIODevice::ReadOnly)) throw VarnelError(file.errorString());
        const QByteArray text = file.readAll();
        // readAll() gives no error of its own, so the file's error state tells a cut-off text from
        // a whole one.
        if (file.error() != QFileDevice::NoError) throw VarnelError(file.errorString());
        return RuntimeManifest::parse(text);
    } catch (const std::exception& e) {
        grcLog(QStringLiteral("не удалось распарсить cached manifest: ") + varnel::errorText(e));
        return std::nullopt;
    }
}

QFuture<void> GpuRuntimeController::ensureChecked() {
    // A check that found no manifest sets checked_ too; after that only a direct check() looks
    // again.
    if (checked_) return readyFuture();
    return check();
}

QFuture<void> GpuRuntimeController::check() {
    // The pointer is a parameter because parameters live in the coroutine frame across the wait,
    // while a capture would die with the temporary lambda.
    return [](QPointer<GpuRuntimeController> self) -> CoTask {
        const std::optional<RuntimeManifest> manifest = self->readCachedManifest();
        if (!manifest) {
            grcLog(QStringLiteral("нет закэшированного manifest'а — секция недоступна (онбординг ещё не завершал "
                                  "ensureRuntimeStateChecked)"));
            self->error_ = QString::fromUtf8(kNoManifestError);
            self->checked_ = true;
            Q_EMIT self->changed();
            co_return;
        }
        self->error_.reset();
        const DeviceProfile profile = co_await self->profile_();
        // The controller may have been destroyed during the wait; the QPointer is null then.
        if (!self) co_return;
        const QSet<QString> families = self->families_ ? self->families_() : QSet<QString>();
        RuntimeIntegrityReport report = self->checker_->check(families, *manifest, profile, true);
        self->report_ = report;
        self->checked_ = true;
        grcLog(QStringLiteral("check: total=") + QString::number(report.results().size()) + QStringLiteral(", missing=") +
               QString::number(report.missing().size()) + QStringLiteral(", corrupt=") +
               QString::number(report.corrupt().size()));
        Q_EMIT self->changed();
    }(QPointer<GpuRuntimeController>(this));
}

bool GpuRuntimeController::revealRequested() { return GpuRevealFlag::instance().value(); }

void GpuRuntimeController::setRevealRequested(bool requested) {
    GpuRevealFlag::instance().setValue(requested);
}

GpuRevealFlag* GpuRuntimeController::revealNotifier() { return &GpuRevealFlag::instance(); }

}  // namespace varnel
