#pragma once

#include "runtime/LlmModelFile.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace varnel {

class ClockTween;
class HeavyModelBadge;
class UiClock;

// A local language model in the general page's grid: a bar marker when it
// is the selected one, its name (cut with an ellipsis) and the heavy badge,
// its source tag ("Ollama", "LM Studio", "Local" for the app's own folder)
// and its size. The background lightens over 200 ms while hovered; a click
// runs onTap.
class LlmModelCard : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kHoverMs = 200;

    LlmModelCard(const LlmModelFile& model, bool selected, bool heavy, std::function<void()> onTap, UiClock& clock,
                 QWidget* parent = nullptr);

    // The tag of a source label, compared in lower case.
    static QString sourceTag(const QString& source);

    QLabel* nameLabel() const { return name_; }
    QLabel* sourceLabel() const { return source_; }
    QLabel* sizeLabel() const { return size_; }
    HeavyModelBadge* heavyBadge() const { return badge_; }
    bool isSelected() const { return selected_; }
    double hoverLevel() const { return hover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void elideName();

    LlmModelFile model_;
    bool selected_;
    std::function<void()> onTap_;
    QLabel* name_;
    QLabel* source_;
    QLabel* size_;
    HeavyModelBadge* badge_ = nullptr;
    ClockTween* hoverTween_;
    double hover_ = 0;
};

}  // namespace varnel
