/*
 * Joins two flows for one microphone: its level going to the bars, and its input volume going to
 * and from the slider. refresh() binds the orchestrator, reads the volume, then opens the probe,
 * starts the ticker and watches for volume changes. Probe samples only raise peak_; tick() turns
 * it into bar heights and lets it decay. Slider edits and delayed writes share applyGeneration_,
 * where a newer number cancels an older write, while generation_ does the same for overlapping
 * refreshes.
 */
#include "screens/settings/MicSensitivitySection.h"

#include "core/Async.h"
#include "core/UncaughtErrors.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "platform/AudioMeterPort.h"
#include "platform/AudioVolumePort.h"
#include "screens/UiClock.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/settings/ClockTicker.h"
#include "screens/settings/MicLevelBar.h"
#include "screens/settings/MicLevelStrip.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace varnel {

namespace {
constexpr qint64 kMicRefreshMs = 90;
constexpr qint64 kMicApplyDelayMs = 60;
constexpr double kMicPeakDecay = 0.6;
constexpr int kMicSliderSteps = 1000;  // the 0..100 slider in tenths

QString micSliderStyle() {
    // The handle is 16 px high on a 4 px groove, so a margin of -6 px above and below lets it
    // stand out evenly on both sides.
    return QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,0.12); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: #5B8DEF; border-radius: 2px; }"
        "QSlider::sub-page:horizontal:disabled { background: rgba(255,255,255,0.20); }"
        "QSlider::handle:horizontal { width: 16px; height: 16px; margin: -6px 0; border-radius: 8px; background: white; }"
        "QSlider::handle:horizontal:disabled { background: #6B7280; }");
}
}  // namespace

MicSensitivitySection::MicSensitivitySection(AudioInputServices services, std::optional<QString> deviceId, QWidget* parent)
    : QWidget(parent),
      services_(services.completed()),
      deviceId_(std::move(deviceId)),
      refreshTimer_(new ClockTicker(*services_.clock, kMicRefreshMs, [this] { tick(); }, this)) {
    setObjectName(QStringLiteral("mic-sensitivity-section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("mic-sensitivity-title"));
    title_->setFont(TextStyle::of(14, 500, Qt::white).font());
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    column->addWidget(title_);

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("mic-level-box"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#mic-level-box { background: rgba(0,0,0,0.35); border-radius: 10px; }"));
    auto* strip = new QHBoxLayout(box);
    strip->setContentsMargins(12, 8, 12, 8);
    strip->setSpacing(0);
    auto* icon = new QLabel(box);
    icon->setObjectName(QStringLiteral("mic-level-icon"));
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    icon->setPixmap(MaterialIcons::pixmap(MaterialIcons::mic, 18, kit::secondaryText(), devicePixelRatioF()));
    strip->addWidget(icon);
    strip->addSpacing(12);
    strip_ = new MicLevelStrip(kBars, *services_.clock, box);
    strip->addWidget(strip_, 1);
    column->addWidget(box);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("mic-volume-slider"));
    slider_->setRange(0, kMicSliderSteps);
    // A page step is 100 of the 1000 positions, or 10 percent.
    slider_->setPageStep(kMicSliderSteps / 10);
    slider_->setStyleSheet(micSliderStyle());
    slider_->setEnabled(false);
    column->addWidget(slider_);
    connect(slider_, &QSlider::sliderMoved, this, &MicSensitivitySection::onSliderMoved);
    connect(slider_, &QSlider::sliderReleased, this, &MicSensitivitySection::onSliderReleased);
    connect(slider_, &QSlider::valueChanged, this, &MicSensitivitySection::onSliderValueChanged);
    // The slider's signals are already connected, so the first value is placed through
    // showSlider(), which keeps it from being written to the system as a volume.
    showSlider();
    retranslate();
    UncaughtErrors::detach(refresh());
}

// The probe is held by a raw pointer and deleted by closeMeter(). The ticker is a child widget's
// usual kind of property, deleted later by the base class, so it is stopped here while the members
// that tick() uses still exist.
MicSensitivitySection::~MicSensitivitySection() {
    QObject::disconnect(orchestratorChanges_);
    closeMeter();
    if (volumeChanges_) QObject::disconnect(volumeChanges_);
    refreshTimer_->stop();
    ++applyGeneration_;
}

void MicSensitivitySection::setDeviceId(const std::optional<QString>& deviceId) {
    if (deviceId == deviceId_) return;
    deviceId_ = deviceId;
    // Must come before the refresh: openMeter() does nothing while a probe exists, so the meter
    // would stay on the old device.
    closeMeter();
    UncaughtErrors::detach(refresh());
}

void MicSensitivitySection::bindOrchestrator() {
    std::shared_ptr<TranscriptionOrchestrator> current = services_.orchestrator();
    // Asked again at each refresh, since the service may return another orchestrator. With the
    // same one, the connection and paused_ are kept up to date by its signal.
    if (current == orchestrator_) return;
    QObject::disconnect(orchestratorChanges_);
    orchestrator_ = current;
    if (orchestrator_) {
        orchestratorChanges_ =
            connect(orchestrator_.get(), &TranscriptionOrchestrator::changed, this, &MicSensitivitySection::onOrchestratorChanged);
    }
    paused_ = orchestrator_ && orchestrator_->isRecording();
}

QFuture<void> MicSensitivitySection::refresh() {
    const int generation = ++generation_;
    bindOrchestrator();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The continuation takes the future itself, so it also runs when the read failed. The error is
    // dropped because the meter can work without a known volume. The returned future finishes for
    // an outdated refresh too, so its caller is not left waiting.
    loadInputVolume().then(this, [this, generation, promise](QFuture<void> loaded) {
        try {
            finishedFutureResult(loaded);
        } catch (...) {
        }
        // Only the latest refresh starts the meter; during a dictation it
        // stays closed until the recording ends.
        if (generation == generation_) {
            if (!paused_) openMeter();
            // Runs during a recording as well, so the bars sink to zero after the meter closes.
            refreshTimer_->start();
            watchVolume();
        }
        promise->finish();
    });
    return promise->future();
}

QFuture<void> MicSensitivitySection::loadInputVolume() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    services_.loadVolume(deviceId_).then(this, [this, promise](QFuture<double> read) {
        double v = 0.0;
        try {
            v = finishedFutureResult(read);
        } catch (...) {
            // A failed read counts as volume 0, and the slider is still enabled afterwards.
            v = 0.0;
        }
        sliderValue_ = std::clamp(v * 100.0, 0.0, 100.0);
        volumeLoaded_ = true;
        showSlider();
        promise->finish();
    });
    return promise->future();
}

void MicSensitivitySection::applyInputVolume(double percent) {
    // Converts percent to the 0..1 scale of the port, so 37.5 becomes 0.375. Having no chosen
    // device is passed on as an empty id.
    if (services_.volume) services_.volume->setInputVolume(deviceId_.value_or(QString()), percent / 100.0);
}

void MicSensitivitySection::onOrchestratorChanged() {
    const bool recording = orchestrator_ && orchestrator_->isRecording();
    // The signal may come without a change in recording, so only a real switch opens or closes the
    // meter.
    if (recording == paused_) return;
    paused_ = recording;
    if (recording) closeMeter();
    else openMeter();
}

void MicSensitivitySection::openMeter() {
    if (probe_ || !services_.meter) return;
    probe_ = services_.meter->openProbe(deviceId_.value_or(QString()));
    // When no probe could be opened the meter stays closed, and a later call tries again.
    if (!probe_) return;
    // Keeps the loudest sample between ticks: after 0.2, 0.5 and 0.3 the next tick sees at least
    // 0.5, so a short sound is not lost.
    connect(probe_, &AudioMeterProbe::level, this, [this](double peak, double) { peak_ = std::max(peak_, peak); });
}

void MicSensitivitySection::closeMeter() {
    if (!probe_) return;
    AudioMeterProbe* probe = probe_;
    // Cleared and disconnected before close(), so anything that runs during the call finds the
    // meter closed and no late sample raises peak_.
    probe_ = nullptr;
    disconnect(probe, nullptr, this, nullptr);
    probe->close();
    delete probe;
}

const MicLevelBar& MicSensitivitySection::bar(int index) const { return strip_->bar(index); }

bool MicSensitivitySection::refreshTimerRunning() const { return refreshTimer_->isActive(); }

void MicSensitivitySection::tick() {
    // Maps -45 dB..0 dB to 0..1. A peak of 0.1 is -20 dB and gives 25 / 45 = 0.56. Tiny peaks are
    // cut off first, which also keeps zero out of the logarithm.
    const double level = peak_ <= 0.0001 ? 0.0 : std::clamp((20.0 * std::log10(peak_) + 45.0) / 45.0, 0.0, 1.0);
    // Varies the bars around one shared level: a random number in 0..1 gives a factor of 0.45..1,
    // and at level 0 every bar is 0.
    for (int i = 0; i < kBars; ++i) bars_[i] = (services_.random() * 0.55 + 0.45) * level;
    strip_->setValues(std::vector<double>(bars_.begin(), bars_.end()));
    // Without new samples the peak loses about 4.4 dB per tick, so a full level of 1 falls to
    // about 0.9 at the next tick and goes on to zero.
    peak_ *= kMicPeakDecay;
    ++redraws_;
}

void MicSensitivitySection::watchVolume() {
    // Each refresh gets here, but one connection is enough; a second would read the volume twice
    // for each change.
    if (volumeChanges_ || !services_.volume) return;
    volumeChanges_ = connect(services_.volume.get(), &AudioVolumePort::changed, this, [this] {
        if (!dragging_) UncaughtErrors::detach(loadInputVolume());
    });
}

void MicSensitivitySection::onSliderMoved(int position) {
    dragging_ = true;
    sliderValue_ = position * 100.0 / kMicSliderSteps;
    // Each move makes the earlier waiting writes outdated. With moves at 0 and 40 ms, the check at
    // 60 ms finds a newer number and skips, and the one at 100 ms writes.
    const quint64 generation = ++applyGeneration_;
    services_.clock->after(kMicApplyDelayMs).then(this, [this, generation] {
        if (generation == applyGeneration_) applyInputVolume(sliderValue_);
    });
}

void MicSensitivitySection::onSliderReleased() {
    dragging_ = false;
    // Cancels the write still waiting from the last move, so the final value is not applied a
    // second time.
    ++applyGeneration_;
    sliderValue_ = slider_->value() * 100.0 / kMicSliderSteps;
    applyInputVolume(sliderValue_);
}

void MicSensitivitySection::onSliderValueChanged(int position) {
    // A click on the track or a key moves the value without a drag: applied
    // at once.
    if (settingSlider_ || slider_->isSliderDown()) return;
    sliderValue_ = position * 100.0 / kMicSliderSteps;
    ++applyGeneration_;
    applyInputVolume(sliderValue_);
}

void MicSensitivitySection::showSlider() {
    settingSlider_ = true;
    // setValue() emits valueChanged before it returns, so the flag around it covers the whole
    // signal. A value of 37.46 is placed at position 375, while sliderValue_ keeps the exact
    // number.
    slider_->setValue(static_cast<int>(std::lround(std::clamp(sliderValue_, 0.0, 100.0) * kMicSliderSteps / 100.0)));
    settingSlider_ = false;
    slider_->setEnabled(volumeLoaded_);
}

void MicSensitivitySection::retranslate() {
    title_->setText(KitPainter::text(this, QStringLiteral("Microphone sensitivity"), QStringLiteral("Чувствительность микрофона")));
}

void MicSensitivitySection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel
