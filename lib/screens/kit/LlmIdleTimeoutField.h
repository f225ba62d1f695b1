#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace varnel {

// The language model's idle-timeout choice of the settings: 1, 2, 5, 10 and
// 30 minutes on a discrete slider, with "Idle timeout" and the minutes of
// the position above it and what it does below. The position is taken from
// the stored timeout once, when the field is made; dragging moves it (the
// header follows) and only the end of a drag, or a key or click step,
// hands the minutes to onCommit.
class LlmIdleTimeoutField : public QWidget {
    Q_OBJECT
public:
    LlmIdleTimeoutField(int storedMinutes, std::function<void(int minutes)> onCommit, QWidget* parent = nullptr);

    static const QList<int>& choicesMinutes();
    // The index of the timeout among the choices; 2 (5 minutes) when it is
    // not one of them.
    static int positionFor(int idleTimeoutMinutes);

    int position() const;
    int minutes() const { return choicesMinutes().at(position()); }
    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::function<void(int)> onCommit_;
    QLabel* title_;
    QLabel* value_;
    QLabel* footer_;
    QSlider* slider_;
};

}  // namespace varnel
