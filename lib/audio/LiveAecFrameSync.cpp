#include "audio/LiveAecFrameSync.h"

#include "audio/EchoCancellerPort.h"
#include "audio/StereoPcmInterleaver.h"
#include "audio/StereoWav.h"
#include "core/Errors.h"
#include "core/text/TextFormat.h"
#include "stt/EngineClock.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

namespace varnel {

namespace {
double liveAecSumOfSquares(const QList<float>& samples) {
    double sum = 0.0;
    for (float s : samples) sum += double(s) * s;
    return sum;
}
}  // namespace

LiveAecFrameSync::LiveAecFrameSync(std::shared_ptr<EchoCancellerPort> aec, LogFn log, std::shared_ptr<EngineClock> clock)
    : aec_(std::move(aec)), log_(std::move(log)), clock_(std::move(clock)), context_(std::make_unique<QObject>()) {}

LiveAecFrameSync::~LiveAecFrameSync() {
    statsTimer_.reset();
    if (microphone_) microphone_->cancel(microphoneSub_);
    if (system_) system_->cancel(systemSub_);
}

void LiveAecFrameSync::log(const QString& line) const {
    if (log_) log_(QStringLiteral("[LiveAecFrameSync] ") + line);
}

void LiveAecFrameSync::attach(BroadcastStream<TimestampedPcm>& microphone, qint64 recordingStartEpochUs,
                              BroadcastStream<TimestampedPcm>& system) {
    if (attached_) throw StateError(QStringLiteral("LiveAecFrameSync.attach() уже вызван — один экземпляр на встречу"));
    attached_ = true;
    interleaver_ = std::make_unique<StereoPcmInterleaver>(recordingStartEpochUs, log_, kSampleRate);
    microphone_ = &microphone;
    system_ = &system;
    microphoneSub_ = microphone.listen([this](const TimestampedPcm& b) { onBlock(0, b); }, {}, context_.get());
    systemSub_ = system.listen([this](const TimestampedPcm& b) { onBlock(1, b); }, {}, context_.get());
    statsTimer_ = clock_->start(std::chrono::milliseconds(1000), [this] { reportWindow(); }, true);
    log(QStringLiteral("attach: sampleRate=") + QString::number(kSampleRate) + QStringLiteral(", frameSize=") +
        QString::number(kFrameSize));
}

void LiveAecFrameSync::onBlock(int channel, const TimestampedPcm& read) {
    if (disposed_) return;
    interleaver_->add(channel == 0 ? StereoPcmInterleaver::Channel::left : StereoPcmInterleaver::Channel::right,
                      placed(channel, read));
    if (channel == 0) {
        padLaggingSystem();
    } else {
        systemSilent_ = false;
    }
    pump();
}

TimestampedPcm LiveAecFrameSync::placed(int channel, const TimestampedPcm& read) {
    // A block is stamped when the worker read it, after its last sample; it
    // belongs where its first sample was captured. The read times jitter
    // (a stalled read comes late, its backlog follows in the next, longer
    // blocks): placed by them, every late read would put silence that never
    // was in front of itself and leave that channel late for the rest of the
    // meeting, the echo path jumping under the canceller. So a channel runs
    // on its own sample count and goes by the read time only past a real gap.
    const qint64 samples = read.samples.size();
    const qint64 duration = samples * 1000000 / kSampleRate;
    // No sample was captured after its read: the read time less everything
    // the channel delivered so far bounds when the channel began. A bound
    // earlier than the one it started on (a device that had audio buffered
    // when the first read came) means the channel lies that much too late
    // against the other, which is then delayed by as much.
    // Only the reads of the channel's first second count: past it, a read
    // sooner than every earlier one is scheduling jitter, and shifting for it
    // would move the echo path under the canceller in the middle of speech.
    const qint64 began = read.captureTimeUs - (samplesSeen_[channel] + samples) * 1000000 / kSampleRate;
    const bool settling = samplesSeen_[channel] < kRealignSpanSamples;
    samplesSeen_[channel] += samples;
    std::optional<qint64>& earliest = earliestStartUs_[channel];
    if (!earliest) {
        earliest = began;
    } else if (settling && *earliest - began >= kRealignUs) {
        const qint64 shift = *earliest - began;
        earliest = began;
        delayUs_[1 - channel] += shift;
        log(QStringLiteral("realign: канал ") + StereoPcmInterleaver::channelName(StereoPcmInterleaver::Channel(channel)) +
            QStringLiteral(" начался на ") + QString::number(shift / 1000) + QStringLiteral(" мс раньше своих меток — канал ") +
            StereoPcmInterleaver::channelName(StereoPcmInterleaver::Channel(1 - channel)) + QStringLiteral(" задержан"));
    }
    qint64 start = read.captureTimeUs - duration;
    std::optional<qint64>& next = nextStartUs_[channel];
    if (next && start - *next < kReadJitterUs) start = *next;
    next = start + duration;
    TimestampedPcm block = read;
    block.captureTimeUs = start + delayUs_[channel];
    return block;
}

void LiveAecFrameSync::padLaggingSystem() {
    const qsizetype left = interleaver_->pendingLength(StereoPcmInterleaver::Channel::left);
    const qsizetype right = interleaver_->pendingLength(StereoPcmInterleaver::Channel::right);
    const qsizetype zeros = left - right - kMaxSystemLagSamples;
    if (zeros <= 0) return;
    if (!systemSilent_) {
        systemSilent_ = true;
        log(QStringLiteral("WARN: системный звук не покрывает микрофон уже 1 с — правый канал дополняется тишиной, "
                           "кадры идут с пустым far end (") +
            QString::number(zeros) + QStringLiteral(" сэмплов)"));
    }
    interleaver_->padSilence(StereoPcmInterleaver::Channel::right, zeros);
}

void LiveAecFrameSync::pump() {
    const QList<float> drained = interleaver_->drain();
    if (drained.isEmpty()) return;
    pending_.append(drained);
    constexpr qsizetype frameValues = 2 * kFrameSize;
    qsizetype taken = 0;
    while (pending_.size() - taken >= frameValues) {
        StereoWav::Channels c = StereoWav::splitChannels(pending_.mid(taken, frameValues));
        queue_.push_back(Frame{std::move(c.microphone), std::move(c.system)});
        taken += frameValues;
    }
    if (taken == 0) return;
    pending_.remove(0, taken);
    scheduleChain();
}

void LiveAecFrameSync::scheduleChain() {
    if (chainScheduled_ || inChain_) return;
    chainScheduled_ = true;
    QMetaObject::invokeMethod(context_.get(), [this] {
        chainScheduled_ = false;
        runChain();
    }, Qt::QueuedConnection);
}

void LiveAecFrameSync::runChain() {
    if (inChain_) return;
    inChain_ = true;
    while (!queue_.empty()) {
        Frame frame = std::move(queue_.front());
        queue_.pop_front();
        processFrame(frame.microphone, frame.system);
    }
    inChain_ = false;
    if (disposing_) finishDispose();
}

void LiveAecFrameSync::processFrame(const QList<float>& microphone, const QList<float>& system) {
    QList<float> cleaned;
    try {
        cleaned = aec_->cancelEcho(system, microphone, kSampleRate).cleaned;
    } catch (const std::exception& e) {
        log(QStringLiteral("cancelEcho упал: ") + errorText(e) + QStringLiteral(" — passthrough кадра (эхо-подавление пропущено)"));
        cleaned = microphone;
    }
    const double nearEnergy = liveAecSumOfSquares(microphone);
    const double outEnergy = liveAecSumOfSquares(cleaned);
    totalNear_ += nearEnergy;
    windowNear_ += nearEnergy;
    totalOut_ += outEnergy;
    windowOut_ += outEnergy;
    ++windowFrames_;
    if (!cleaned_.isClosed()) cleaned_.add(cleaned);
}

void LiveAecFrameSync::reportWindow() {
    if (windowFrames_ == 0) return;
    const double ratio = windowNear_ > 0.0 ? std::clamp(1.0 - windowOut_ / windowNear_, 0.0, 1.0) : 0.0;
    const double nearRms = std::sqrt(windowNear_ / (double(windowFrames_) * kFrameSize));
    log(QStringLiteral("ratio=") + formatFixed(ratio, 3) + QStringLiteral(", near_rms=") + formatFixed(nearRms, 4) +
        QStringLiteral(", кадров=") + QString::number(windowFrames_));
    windowNear_ = windowOut_ = 0.0;
    windowFrames_ = 0;
}

double LiveAecFrameSync::totalCancelledRatio() const {
    return totalNear_ > 0.0 ? std::clamp(1.0 - totalOut_ / totalNear_, 0.0, 1.0) : 0.0;
}

QFuture<void> LiveAecFrameSync::dispose() {
    if (disposed_) return QtFuture::makeReadyFuture();
    disposed_ = true;
    statsTimer_.reset();
    if (microphone_) microphone_->cancel(microphoneSub_);
    if (system_) system_->cancel(systemSub_);
    microphone_ = system_ = nullptr;
    disposing_ = std::make_unique<QPromise<void>>();
    disposing_->start();
    QFuture<void> done = disposing_->future();
    if (!inChain_) runChain();  // the frames still queued, then finishDispose
    return done;
}

void LiveAecFrameSync::finishDispose() {
    cleaned_.close();
    aec_->release();
    log(QStringLiteral("dispose: AEC handle освобождён"));
    auto promise = std::move(disposing_);
    promise->finish();
}

}  // namespace varnel
