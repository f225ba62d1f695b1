#pragma once

#include <QColor>
#include <QWidget>

#include <memory>

namespace varnel {

class AudioMeterPort;
class AudioMeterProbe;
class ClockTicker;
class UiClock;

// The live level of one device in the input device dialog: a 4 px rounded
// bar filled to clamp(level × 3, 0, 1), green above 2 %, over a white 12 %
// track. Its own probe raises the level with every louder peak; every 70 ms
// a level above 0.01 decays by 0.7. The probe closes with the bar.
class DeviceLevelBar : public QWidget {
    Q_OBJECT
public:
    DeviceLevelBar(const QString& deviceId, std::shared_ptr<AudioMeterPort> meter, UiClock& clock, QWidget* parent = nullptr);
    ~DeviceLevelBar() override;

    const QString& deviceId() const { return deviceId_; }
    double level() const { return level_; }
    double fillFraction() const;
    QColor fillColor() const;
    // Paint events so far (the repaint count of the benchmark).
    int paints() const { return paints_; }
    QSize sizeHint() const override { return {200, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onSample(double peak);
    void decay();

    QString deviceId_;
    AudioMeterProbe* probe_ = nullptr;
    ClockTicker* ticker_;
    double level_ = 0.0;
    int paints_ = 0;
};

}  // namespace varnel
