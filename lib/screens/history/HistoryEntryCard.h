#pragma once

#include "storage/TranscriptionRecord.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QMenu;
class QTimer;

namespace varnel {

class RecordPlaybackService;
class RecordPlayerBar;
class UiClock;

// One record of the history list: where it came from, its category tag,
// the time, two lines of its text, its duration or a compact player, copy,
// pin, the word count and a menu (Open, Copy, Delete). A tap opens it; a
// swipe to the left past 40 % of its width (or a fling) slides it out in
// 200 ms, closes its gap in the list in 300 ms and then deletes it. It
// enters 600 ms after its index x 50 ms, fading in and sliding up (no
// entrance for a negative index), and grows by 2 % under the pointer. Enter
// opens the focused card, Delete deletes it, Up and Down step between cards.
class HistoryEntryCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onOpen;
        std::function<void()> onCopy;
        std::function<void()> onDelete;
        std::function<void()> onTogglePin;
        // Up (-1) or Down (+1) pressed on the focused card.
        std::function<void(int step)> onStep;
    };

    static constexpr qint64 kEntranceMs = 600;
    static constexpr qint64 kEntranceStaggerMs = 50;
    static constexpr qint64 kHoverMs = 300;
    static constexpr qint64 kSwipeOutMs = 200;
    static constexpr qint64 kGapCloseMs = 300;
    static constexpr double kSwipeFraction = 0.4;
    static constexpr double kFlingPxPerSecond = 700;
    static constexpr int kBottomGap = 12;

    HistoryEntryCard(TranscriptionRecord record, int entranceIndex, Actions actions, UiClock& clock,
                     std::shared_ptr<RecordPlaybackService> playback = {}, QWidget* parent = nullptr);
    ~HistoryEntryCard() override;

    const TranscriptionRecord& record() const { return record_; }
    // New data for the same record (the entrance is not run again).
    void setRecord(const TranscriptionRecord& record);
    int entranceIndex() const { return entranceIndex_; }
    // 0 before the entrance, 1 once it is over.
    double entranceProgress() const;
    bool isHovered() const { return hovered_; }
    double hoverProgress() const;
    // The card's height at a width (the list lays cards out with it).
    static int heightFor(const TranscriptionRecord& record, int width);

    QWidget* copyButton() const { return copy_; }
    QWidget* pinButton() const { return pin_; }
    QWidget* menuButton() const { return menuButton_; }
    RecordPlayerBar* playerBar() const { return player_; }
    // Opens the item menu; its actions carry the values "open", "copy", "delete".
    QMenu* openMenu();
    // Runs a menu entry by its value; unknown values do nothing.
    void runMenuEntry(const QString& value);
    // Horizontal offset of the card's face while swiped (0 at rest).
    double swipeOffset() const { return swipeOffset_; }
    // The share of its height the card takes in the list: 1, then down to 0
    // while the gap of a swiped-out card closes (onDelete runs at 0).
    double gapFactor() const { return gapFactor_; }

    // The texts and colours of the card.
    static QString categoryLabel(const QString& mode, bool russian);
    static QColor categoryColor(const QString& mode);
    // "mm:ss", minutes not wrapped at the hour (65 gives 01:05, 6000 gives 100:00).
    static QString formatRecordDuration(qint64 seconds);
    static int wordCount(const QString& text);
    static QString shownText(const TranscriptionRecord& record);

    void paintFace(QPainter& painter, const QRect& faceRect);

Q_SIGNALS:
    // The gap factor moved (the list lays its rows out again).
    void gapChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuildBottomRow();
    void placeChildren();
    void startFrames();
    void frame();
    void setHovered(bool hovered);
    void finishSwipe(bool remove);
    QRect topRowIconRect(int which) const;
    bool russian() const;

    TranscriptionRecord record_;
    int entranceIndex_;
    Actions actions_;
    UiClock* clock_;
    std::shared_ptr<RecordPlaybackService> playback_;
    QWidget* face_;
    QGraphicsOpacityEffect* fade_;
    RecordPlayerBar* player_ = nullptr;
    QWidget* copy_;
    QWidget* pin_;
    QWidget* menuButton_;
    QPointer<QMenu> menu_;
    QTimer* frames_;
    qint64 entranceStartMs_ = -1;  // -1: not started yet
    bool entranceDone_ = false;
    bool hovered_ = false;
    qint64 hoverChangedMs_ = -1000000;
    double hoverFrom_ = 0;
    double hoverTo_ = 0;
    // Swipe.
    bool pressed_ = false;
    bool swiping_ = false;
    QPointF pressPos_;
    qint64 lastMoveMs_ = 0;
    double lastMoveX_ = 0;
    double velocity_ = 0;
    double swipeOffset_ = 0;
    qint64 swipeOutStartMs_ = -1;
    double swipeOutFrom_ = 0;
    bool removing_ = false;
    qint64 gapCloseStartMs_ = -1;
    double gapFactor_ = 1.0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace varnel
