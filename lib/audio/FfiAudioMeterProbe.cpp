/*
 * Turns the readings of one audio device into Qt signals. The first listener on either signal
 * makes connectNotify start a worker, whose runProbe loop opens the native meter and posts one map
 * per successful reading; the message handler clamps the values and emits both signals. The native
 * handle never leaves the worker, so close() only asks it to end and waits a little. A closed
 * probe cannot be started again.
 */
#include "audio/FfiAudioMeterProbe.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/WorkerPort.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFileName.h"
#include "runtime/RuntimePathResolver.h"

#include <QMetaMethod>
#include <algorithm>
#include <cstdint>
#include <utility>

namespace varnel {

namespace {

constexpr int kCloseWaitMs = 80;

// The worker: opens the library (checked), the meter, and posts every read.
void runProbe(WorkerContext& ctx, const QString& deviceId) {
    using OpenFn = void* (*)(const char*);
    using ReadFn = int32_t (*)(void*, float*, float*);
    using CloseFn = void (*)(void*);
    OpenFn open = nullptr;
    ReadFn read = nullptr;
    CloseFn closeMeter = nullptr;
    try {
        FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
        FfiLoader::wireIntegrityInWorker(loader, AppPaths::dataDir(), AppPaths::runtimeDir(), {},
                                         QStringLiteral("FfiAudioMeterProbe"));
        const QString path = AppPaths::assetBaseDir() + QStringLiteral("libs-audio/") + libraryFileName(QStringLiteral("osprey"));
        // The check comes before open because loading a shared library already runs its
        // initialisers. A throw from any step in this block ends in the catch below.
        loader.checkIntegrity(path);
        NativeHandle library = loader.port().open(path, false);
        open = reinterpret_cast<OpenFn>(loader.lookup(library, "wrapper_audio_meter_open"));
        read = reinterpret_cast<ReadFn>(loader.lookup(library, "wrapper_audio_meter_read"));
        closeMeter = reinterpret_cast<CloseFn>(loader.lookup(library, "wrapper_audio_meter_close"));
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[FfiAudioMeter] probe: libosprey недоступна — нет уровней: ") +
                           QString::fromUtf8(e.what()));
        // Taking messages until receive() gives nothing keeps the worker alive but silent, instead
        // of ending on its own.
        while (ctx.receive()) {
        }
        return;
    }
    const QByteArray id = deviceId.toUtf8();
    void* meter = open(id.isEmpty() ? nullptr : id.constData());
    if (!meter) {
        while (ctx.receive()) {
        }
        return;
    }
    float peak = 0.0f;
    float rms = 0.0f;
    // Each read blocks for about 30 ms in the device.
    while (!ctx.isClosed()) {
        // Zero wait, so polling adds no delay between reads; after a message the loop condition is
        // tested again before the next blocking read.
        if (ctx.receive(0)) continue;
        if (read(meter, &peak, &rms) > 0)
            ctx.post({{QStringLiteral("type"), QStringLiteral("level")}, {QStringLiteral("peak"), peak},
                      {QStringLiteral("rms"), rms}});
    }
    // Runs on the thread that does the reads and after the last one returned, so the handle is
    // never closed under a read.
    closeMeter(meter);
}

}  // namespace

FfiAudioMeterProbe::FfiAudioMeterProbe(QString deviceId, QObject* parent)
    : AudioMeterProbe(parent), deviceId_(std::move(deviceId)) {}

FfiAudioMeterProbe::~FfiAudioMeterProbe() { close(); }

void FfiAudioMeterProbe::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&AudioMeterProbe::level) ||
        signal == QMetaMethod::fromSignal(&FfiAudioMeterProbe::sample)) {
        // Connections may be made from another thread; the worker belongs to ours.
        QMetaObject::invokeMethod(this, [this] { start(); }, Qt::AutoConnection);
    }
}

void FfiAudioMeterProbe::start() {
    // Each further listener comes through here too, and must not spawn a second worker.
    if (worker_ || closed_) return;
    // The worker gets its own copy of the id, since an abandoned worker may outlive the probe.
    const QString id = deviceId_;
    try {
        worker_ = WorkerPort::spawn(QStringLiteral("FfiAudioMeterProbe"), [id](WorkerContext& ctx) { runProbe(ctx, id); });
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[FfiAudioMeter] probe isolate spawn failed: ") + QString::fromUtf8(e.what()) +
                           QStringLiteral(" — empty"));
        // A failed spawn counts as a close: onClosed_ still runs, and later listeners do not
        // retry.
        close();
        return;
    }
    connect(worker_.get(), &WorkerPort::message, this, [this](const QVariantMap& m) {
        // A level posted before the close may still be delivered after it, and is dropped here.
        if (closed_ || m.value(QStringLiteral("type")).toString() != QLatin1String("level")) return;
        const AudioMeterSample s{std::clamp(m.value(QStringLiteral("peak")).toDouble(), 0.0, 1.0),
                                 std::clamp(m.value(QStringLiteral("rms")).toDouble(), 0.0, 1.0),
                                 QDateTime::currentDateTime()};
        Q_EMIT level(s.peak, s.rms);
        Q_EMIT sample(s);
    });
}

void FfiAudioMeterProbe::close() {
    if (closed_) return;
    closed_ = true;
    if (worker_) {
        worker_->close();
        // A worker still inside a read ends after it on its own.
        if (!worker_->join(kCloseWaitMs)) worker_->abandon();
        worker_.reset();
    }
    AppLog::debugPrint(QStringLiteral("[FfiAudioMeter] probe closed deviceId=") + deviceId_);
    // The callback is moved out of the member before it runs, so it runs once and stays valid even
    // if it destroys the probe.
    if (onClosed_) std::exchange(onClosed_, {})();
}

}  // namespace varnel
