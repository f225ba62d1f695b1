#pragma once

#include <QWidget>
#include <optional>

namespace varnel {

// One figure of the GPU memory badge: the label in a 42 px slot (10 pt,
// white at 30 %) and formatMb(used), or formatMb(used) + " / " +
// formatMb(total) when a total is given (10 pt, 500, grey).
class GpuMemoryRow : public QWidget {
    Q_OBJECT
public:
    GpuMemoryRow(const QString& label, qint64 usedBytes, std::optional<qint64> totalBytes = std::nullopt,
                 QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    QString valueText() const;
    QSize sizeHint() const override { return {160, 15}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    qint64 used_;
    std::optional<qint64> total_;
};

}  // namespace varnel
