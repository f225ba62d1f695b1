#pragma once

#include "dictation/QualitySnapshot.h"

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>

class QHBoxLayout;

namespace varnel {

class AudioQualityWindow;

// The live face's line of recording quality: SNR, clipping and recognition
// confidence, each coloured by its own thresholds, and the quality bar, in
// a box with a 12 px radius (white 4 % fill, white 8 % border, 16 by 8 px
// padding). Starts from the window's latest snapshot and follows its stream
// while it is shown; nothing at all (zero size) until there is a snapshot.
class AudioQualityChip : public QWidget {
    Q_OBJECT
public:
    explicit AudioQualityChip(std::shared_ptr<AudioQualityWindow> window, QWidget* parent = nullptr);
    ~AudioQualityChip() override;

    const std::optional<QualitySnapshot>& snapshot() const { return snapshot_; }
    // The three values as shown ("18dB", "1.2%", "0.86" or "—").
    QString snrText() const;
    QString clipText() const;
    QString confText() const;

    static QColor snrColour(double snr);
    static QColor clipColour(double clip);
    static QColor confColour(std::optional<double> conf);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void takeSnapshot(const QualitySnapshot& snapshot);
    void rebuildRow();

    std::shared_ptr<AudioQualityWindow> window_;
    int subscription_ = 0;
    std::optional<QualitySnapshot> snapshot_;
    QHBoxLayout* row_;
};

}  // namespace varnel
