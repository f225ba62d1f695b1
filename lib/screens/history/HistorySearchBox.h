#pragma once

#include <QWidget>

class QLineEdit;
class QTimer;

namespace varnel {

class UiClock;

// The frame around the history page's search field: while the field has
// focus a faint 4 px ring surrounds it and its fill brightens, fading in and
// out over 200 ms of the UI clock (the field's own border turns to the focus
// colour with it).
class HistorySearchBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRingWidth = 4;
    static constexpr qint64 kFocusFadeMs = 200;

    HistorySearchBox(QLineEdit* field, UiClock& clock, QWidget* parent = nullptr);

    bool isFocused() const { return focused_; }
    // 0 without focus, 1 with it; in between during the fade.
    double focusProgress() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setFocused(bool focused);

    QLineEdit* field_;
    UiClock* clock_;
    QTimer* frames_;
    bool focused_ = false;
    double from_ = 0;
    qint64 changedMs_ = -1000000;
};

}  // namespace varnel
