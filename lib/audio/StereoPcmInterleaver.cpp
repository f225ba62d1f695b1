/*
 * Builds one interleaved stream from two independently timed channels. add queues a block at the
 * position its timestamp asks for, drain moves the part both queues hold into the output, and
 * flush evens out the queues first so that nothing stays behind. consumed_ counts the samples
 * already drained per channel; it turns a position counted from startUs_ into one within the
 * queue, so it must move together with the removals.
 */
#include "audio/StereoPcmInterleaver.h"

#include <algorithm>
#include <cmath>

namespace varnel {

StereoPcmInterleaver::StereoPcmInterleaver(qint64 startEpochUs, LogFn log, int sampleRate)
    : startUs_(startEpochUs), sampleRate_(sampleRate), log_(std::move(log)) {}

QString StereoPcmInterleaver::channelName(Channel channel) {
    return channel == Channel::left ? QStringLiteral("left") : QStringLiteral("right");
}

void StereoPcmInterleaver::add(Channel channel, const TimestampedPcm& block) {
    QList<float>& pending = pending_[index(channel)];
    // At 16 kHz a block 100000 µs after the start belongs at sample 1600; with 1000 already
    // drained that is queue position 600. If 480 samples wait, 120 zeros go in first.
    const qint64 position =
        std::llround(double(block.captureTimeUs - startUs_) * sampleRate_ / 1000000.0) - consumed_[index(channel)];
    const qint64 length = pending.size();
    if (length < position) {
        const qint64 zeros = position - length;
        pending.insert(pending.size(), zeros, 0.0f);
        if (log_) {
            log_(QStringLiteral("[StereoPcmInterleaver] gap-fill: channel=") + channelName(channel) + QStringLiteral(", filled=") +
                 QString::number(zeros) + QStringLiteral(" сэмплов тишины (position=") + QString::number(position) +
                 QStringLiteral(", было=") + QString::number(length) + u')');
        }
    } else if (position < length && log_) {
        log_(QStringLiteral("[StereoPcmInterleaver] WARN: чанк с timestampUs в прошлом (position=") + QString::number(position) +
             QStringLiteral(" < currentLength=") + QString::number(length) + QStringLiteral(") — append как есть"));
    }
    // A late block is appended whole, behind what is already queued, so it lands later than its
    // timestamp says; queued samples are not rewritten.
    pending.append(block.samples);
}

QList<float> StereoPcmInterleaver::drain() {
    QList<float>& left = pending_[0];
    QList<float>& right = pending_[1];
    const qsizetype n = std::min(left.size(), right.size());
    if (n == 0) return {};
    QList<float> out(2 * n);
    float* o = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        o[2 * i] = left[i];
        o[2 * i + 1] = right[i];
    }
    left.remove(0, n);
    right.remove(0, n);
    consumed_[0] += n;
    consumed_[1] += n;
    return out;
}

QList<float> StereoPcmInterleaver::flush() {
    QList<float>& left = pending_[0];
    QList<float>& right = pending_[1];
    if (left.size() < right.size()) left.insert(left.size(), right.size() - left.size(), 0.0f);
    if (right.size() < left.size()) right.insert(right.size(), left.size() - right.size(), 0.0f);
    return drain();
}

void StereoPcmInterleaver::padSilence(Channel channel, qsizetype samples) {
    if (samples > 0) pending_[index(channel)].insert(pending_[index(channel)].size(), samples, 0.0f);
}

}  // namespace varnel
