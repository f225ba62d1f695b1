/*
 * Builds a row of button, slider and time label that mirrors the state of a shared playback
 * handle. State flows one way: the handle emits stateChanged and show stores the state and updates
 * the three widgets. User input goes the other way, as toggle or seek calls on the handle, whose
 * futures are detached rather than awaited. The constructor acquires the handle from the service
 * and the destructor releases it, once each.
 */
#include "screens/history/RecordPlayerBar.h"

#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "screens/history/PlaybackHandle.h"
#include "screens/history/RecordPlayButton.h"
#include "screens/history/RecordPlaybackService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

#include <cmath>

namespace varnel {

namespace {

const QString kSliderStyle = QStringLiteral(
    "QSlider::groove:horizontal { height: 2px; background: rgba(255, 255, 255, 77); border: none; }"
    "QSlider::sub-page:horizontal { height: 2px; background: #8AB4F8; }"
    "QSlider::add-page:horizontal { height: 2px; background: rgba(255, 255, 255, 77); }"
    "QSlider::handle:horizontal { background: #8AB4F8; width: 10px; height: 10px; margin: -4px 0; border-radius: 5px; }"
    "QSlider::handle:horizontal:disabled { background: rgba(255, 255, 255, 77); }"
    "QSlider::sub-page:horizontal:disabled { background: rgba(255, 255, 255, 77); }");

}  // namespace

RecordPlayerBar::RecordPlayerBar(QString path, bool compact, bool ownRecording, std::shared_ptr<RecordPlaybackService> service,
                                 QWidget* parent)
    : QWidget(parent), path_(std::move(path)),
      service_(service ? std::move(service) : ServiceLocator::get<RecordPlaybackService>()) {
    setObjectName(QStringLiteral("record-player-bar"));
    handle_ = service_->acquire(path_, ownRecording);
    playback_ = handle_->state();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The callback holds the handle weakly, so the button does not prolong its life; a press after
    // the handle is gone does nothing.
    button_ = new RecordPlayButton(compact ? 22 : 32, [handle = std::weak_ptr(handle_)] {
        if (auto h = handle.lock()) UncaughtErrors::detach(h->toggle());
    }, this);
    row->addWidget(button_);
    row->addSpacing(6);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("record-player-slider"));
    slider_->setRange(0, kSliderSteps);
    slider_->setFixedWidth(compact ? 70 : 220);
    slider_->setStyleSheet(kSliderStyle);
    slider_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(slider_);
    row->addSpacing(4);
    times_ = new QLabel(this);
    times_->setObjectName(QStringLiteral("record-player-times"));
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(11);
    times_->setFont(mono);
    times_->setStyleSheet(QStringLiteral("color: #9CA3AF;"));
    row->addWidget(times_);
    row->addStretch(1);

    connect(slider_, &QSlider::sliderMoved, this, &RecordPlayerBar::seekToSlider);
    // Qt emits actionTriggered after sliderPosition has changed but before value follows, so the
    // position is the one to read. Drags are left to sliderMoved; handling SliderMove here as well
    // would seek twice.
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        // Clicks on the track and keys move the slider without a drag.
        if (action != QAbstractSlider::SliderMove) seekToSlider(slider_->sliderPosition());
    });
    connect(handle_.get(), &PlaybackHandle::stateChanged, this, [this](const PlaybackState& state) { show(state); });
    // Needs the button, slider and label to exist already, and shows the state of a handle that
    // may be in use by another view.
    show(playback_);
}

RecordPlayerBar::~RecordPlayerBar() {
    // Disconnected before the release, so that a state change during disposal cannot call show on
    // a bar being destroyed. The handle_ member keeps the object alive until after this body.
    disconnect(handle_.get(), nullptr, this, nullptr);
    UncaughtErrors::detach(service_->release(path_));
}

QString RecordPlayerBar::timeText(qint64 ms) {
    // Negative input counts as 0 and part seconds are dropped: 59999 ms gives 59 s and reads
    // 00:59.
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2")
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString RecordPlayerBar::timesText(const PlaybackState& state, qint64 recordedMs) {
    const qint64 duration = state.durationMs > 0 ? state.durationMs : recordedMs;
    return timeText(state.positionMs) + QStringLiteral(" / ") + timeText(duration);
}

void RecordPlayerBar::setRecordedDuration(qint64 ms) {
    recordedMs_ = std::max<qint64>(0, ms);
    // Redraws with the new fallback length. The slider stays disabled until the playback state has
    // a duration of its own, because seeking is computed from that one.
    show(playback_);
}

double RecordPlayerBar::sliderFraction(const PlaybackState& state) {
    if (state.durationMs < 1) return 0;
    return std::clamp(double(state.positionMs) / double(state.durationMs), 0.0, 1.0);
}

void RecordPlayerBar::show(const PlaybackState& state) {
    playback_ = state;
    button_->setStatus(state.status);
    slider_->setEnabled(state.status != AudioPlaybackStatus::unavailable && state.durationMs > 0);
    // While the user holds the slider, playback updates must not pull it away from the pointer;
    // the label still follows. Otherwise 30000 ms of 120000 ms gives a fraction of 0.25 and the
    // value 2500.
    if (!slider_->isSliderDown()) {
        const QSignalBlocker quiet(slider_);
        slider_->setValue(int(std::lround(sliderFraction(state) * kSliderSteps)));
    }
    times_->setText(timesText(state, recordedMs_));
}

void RecordPlayerBar::seekToSlider(int value) {
    if (playback_.status == AudioPlaybackStatus::unavailable || playback_.durationMs <= 0) return;
    // The reverse of the mapping in show: value 2500 of 10000 steps in a 120000 ms file seeks to
    // 30000 ms.
    const double fraction = double(value) / kSliderSteps;
    UncaughtErrors::detach(handle_->seek(std::llround(fraction * double(playback_.durationMs))));
}

}  // namespace varnel
