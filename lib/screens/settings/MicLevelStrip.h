#pragma once

#include "screens/settings/MicLevelBar.h"

#include <QWidget>

#include <vector>

namespace varnel {

class UiClock;

// The 22 px strip of the sensitivity meter: its bars spread evenly over the
// width, drawn in one paint; while any bar animates it repaints on 16 ms
// frames of the UI clock.
class MicLevelStrip : public QWidget {
    Q_OBJECT
public:
    MicLevelStrip(int bars, UiClock& clock, QWidget* parent = nullptr);

    void setValues(const std::vector<double>& values);
    const MicLevelBar& bar(int index) const { return bars_.at(static_cast<size_t>(index)); }
    int barCount() const { return static_cast<int>(bars_.size()); }
    // Paint events so far.
    int paints() const { return paints_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void frame(quint64 generation);

    UiClock* clock_;
    std::vector<MicLevelBar> bars_;
    quint64 generation_ = 0;
    bool framing_ = false;
    int paints_ = 0;
};

}  // namespace varnel
