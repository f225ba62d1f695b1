#pragma once

#include <QScrollArea>
#include <QString>

class QLabel;
class QTimer;

namespace varnel {

class UiClock;

// The streaming text of a realtime engine: the committed part (18 px,
// white, line height 1.5), a space, and the tail (white 38 %, italic) as
// one selectable text in a vertical scroll view. Nothing at all (zero
// size) while both are empty. A change of either scrolls, after the frame,
// to the end over 150 ms with the ease-out curve.
class LiveTranscriptText : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kScrollMs = 150;

    explicit LiveTranscriptText(UiClock& clock, QWidget* parent = nullptr);

    void setTexts(const QString& committed, const QString& tail);
    QString committed() const { return committed_; }
    QString tail() const { return tail_; }
    QLabel* label() const { return label_; }
    bool isScrolling() const;
    // The rich text shown.
    static QString html(const QString& committed, const QString& tail);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void scrollToEnd();
    void frame(quint64 generation);

    UiClock& clock_;
    QString committed_;
    QString tail_;
    QLabel* label_;
    quint64 generation_ = 0;
    qint64 scrollStartMs_ = 0;
    int scrollFrom_ = 0;
    bool scrolling_ = false;
};

}  // namespace varnel
