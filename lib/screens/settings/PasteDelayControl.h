#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace varnel {

class InfoTooltipIcon;

// "Paste delay": the stored value in the header (also one that is not a
// step) and a seven-step slider (0, 30, 60, 100, 150, 200, 300 ms) at the
// step nearest to it. Every move of the user stores the step it lands on.
// It keeps nothing: setValue places it from the stored value.
class PasteDelayControl : public QWidget {
    Q_OBJECT
public:
    PasteDelayControl(std::function<void(int ms)> onChange, QWidget* parent = nullptr);

    static const QList<int>& steps();
    // The step equal to the value, else the nearest one; a tie keeps the
    // smaller step.
    static int positionFor(int ms);

    void setValue(int ms);
    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }
    QLabel* titleLabel() const { return title_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::function<void(int)> onChange_;
    QLabel* title_;
    InfoTooltipIcon* info_;
    QLabel* value_;
    QSlider* slider_;
    int stored_ = 60;
    bool placing_ = false;
};

}  // namespace varnel
