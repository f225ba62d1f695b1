#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

namespace varnel {

class FlatTextButton;
class KitControl;

// The frame every home banner shares: radius 20, the tone at 10 % inside a
// 1 px border of the tone at the banner's opacity, 12 px padding and 12 px
// below; one row of the 20 px icon in the tone, the title (13 pt, 500,
// white) over the text (12 pt, grey) or the text alone (12 pt, white), the
// action as a flat text button in the light accent and an 18 px close
// icon. Long texts are cut after maxLines with an ellipsis. The colours are
// fixed and do not follow the light theme.
class HomeBanner : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor tone;
        double borderAlpha;
        char32_t icon;
        int maxLines;  // 0: no limit
    };

    HomeBanner(const Look& look, QWidget* parent = nullptr);

    void setTexts(const std::optional<QString>& title, const QString& text, const QString& actionLabel);
    std::optional<QString> title() const { return title_; }
    QString text() const { return text_; }
    QString actionLabel() const;
    // The lines of the text as drawn at the current width (after the cut).
    QStringList drawnTextLines() const;
    FlatTextButton* actionButton() const { return action_; }
    KitControl* closeButton() const { return close_; }
    const Look& look() const { return look_; }

Q_SIGNALS:
    void actionTriggered();
    void closeTriggered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Each banner sets its texts for the widget's language.
    virtual void applyTexts() {}

private:
    class TextBlock;
    Look look_;
    std::optional<QString> title_;
    QString text_;
    TextBlock* block_;
    FlatTextButton* action_;
    KitControl* close_;
};

}  // namespace varnel
