#pragma once

#include <QWidget>

class QLabel;

namespace varnel {

// The home screen's row above the dock while recording: the orange "RAW"
// tag of a diagnostic-mode recording (8 px before the timer) and the
// elapsed time "mm:ss" (14 px, 500, tabular figures, red #FF453A).
class RecordingTimerRow : public QWidget {
    Q_OBJECT
public:
    explicit RecordingTimerRow(QWidget* parent = nullptr);

    void setState(int elapsedSeconds, bool raw);
    QString timerText() const;
    bool showsRaw() const;
    QLabel* rawTag() const { return raw_; }
    // Minutes and seconds, each at least two digits; minutes are not capped
    // (4503 s → "75:03", 7 s → "00:07").
    static QString format(int seconds);

private:
    QLabel* raw_;
    QLabel* timer_;
};

}  // namespace varnel
