/*
 * Sums the bytes of unfinished files per side on each status map and derives a smoothed speed from
 * maps far enough apart. Both sides share one sample time, so they are sampled together.
 */
#include "screens/onboarding/DownloadProgressState.h"

#include "screens/UiClock.h"

namespace varnel {

namespace {

bool progressCounts(DownloadState state) {
    return state == DownloadState::pending || state == DownloadState::downloading || state == DownloadState::verifying;
}

void progressSample(DownloadProgressState::Side& side, double elapsedS) {
    const double instantaneous = double(side.received - side.sampleBytes) / elapsedS;
    // A speed of 0 means no sample yet, so the first is taken whole. After 2,000,000 B/s, a sample
    // of 1,000,000 gives 1,600,000.
    side.speed = side.speed == 0 ? instantaneous : 0.6 * side.speed + 0.4 * instantaneous;
    side.sampleBytes = side.received;
}

}  // namespace

DownloadProgressState::DownloadProgressState(UiClock& clock) : clock_(clock) {}

void DownloadProgressState::onDownloadProgress(const ModelDownloadStatusMap& statuses) {
    // Working on copies carries speed and sampleBytes over while the byte sums start again from
    // zero.
    Side speech = speech_;
    Side language = language_;
    speech.received = speech.total = 0;
    language.received = language.total = 0;
    for (const ModelDownloadStatus& s : statuses) {
        if (!progressCounts(s.state)) continue;
        Side& side = s.entry.type == ModelType::llm ? language : speech;
        side.received += s.receivedBytes;
        side.total += s.totalBytes;
    }
    speech_ = speech;
    language_ = language;
    const qint64 now = clock_.nowMs();
    // The first map after a reset only sets the baseline; otherwise bytes kept from a resumed
    // download would count as a burst of speed.
    if (!sampleAtMs_) {
        speech_.sampleBytes = speech_.received;
        language_.sampleBytes = language_.received;
        sampleAtMs_ = now;
        return;
    }
    const double elapsedS = double(now - *sampleAtMs_) / 1000.0;
    if (elapsedS * 1000.0 <= double(kSampleIntervalMs)) return;
    progressSample(speech_, elapsedS);
    progressSample(language_, elapsedS);
    sampleAtMs_ = now;
}

void DownloadProgressState::resetSpeech() {
    speech_.speed = 0;
    speech_.sampleBytes = 0;
    // This also makes the other side take a new baseline at the next map, though it keeps its
    // speed.
    sampleAtMs_.reset();
}

void DownloadProgressState::resetLanguage() {
    language_.speed = 0;
    language_.sampleBytes = 0;
    sampleAtMs_.reset();
}

}  // namespace varnel
