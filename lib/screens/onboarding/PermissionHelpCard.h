#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QWidget>
#include <memory>

class QLabel;

namespace varnel {

class ControlLifetime;
class EngineClock;
class PermissionActionButton;
class PermissionCardPoll;
class PermissionGapView;
class UiClock;

// The frame both permission help cards share: nothing (no size) while the
// permission is fine or not known; otherwise an amber card (#FFB340 at low
// opacity, amber border) with a warning icon, the title, the text (a
// permission gap with its command, or a plain text) and "Check again". No
// Linux desktop grants these permissions, so "Check again" is the request:
// the card's system step (a no-op prompt, a settings opener that finds
// nothing), then the 2 s re-check (PermissionCardPoll, at most 45 ticks)
// until it is granted. The status is read at creation and whenever the
// application becomes active again; redraws happen only while the card
// lives.
class PermissionHelpCard : public QWidget {
    Q_OBJECT
public:
    ~PermissionHelpCard() override;

    // Re-reads the status (and redraws when it changed).
    virtual QFuture<void> refreshStatus() = 0;
    // "Check again": ignored while a request runs.
    QFuture<void> requestPermission();

    bool isShown() const { return shown_; }
    bool isRequesting() const { return requesting_; }
    bool isPolling() const;
    int pollCount() const;
    int refreshCount() const { return refreshes_; }
    QString title() const;
    QString text() const;
    PermissionGapView* gapView() const { return gap_; }
    QLabel* extraLine() const { return extra_; }
    PermissionActionButton* checkAgainButton() const { return button_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    PermissionHelpCard(std::shared_ptr<EngineClock> clock, UiClock& uiClock, QWidget* parent);

    // The card's system step of a request.
    virtual QFuture<void> askSystem() = 0;
    virtual bool isGranted() const = 0;
    // The card's texts for its status, in the widget's language.
    virtual void applyTexts() = 0;

    // Reads the status once and follows the application's activation; the
    // subclass calls it at the end of its constructor.
    void startWatching();
    void setShown(bool shown);
    void setTitle(const QString& title);
    // The gap's wording (with its command), or a plain text.
    void setGap(PermissionGap gap);
    void setPlainText(const QString& text);
    void setExtraLine(const QString& text);
    void countRefresh() { ++refreshes_; }
    ControlLifetime* lifetime() const { return lifetime_; }
    void redraw();

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyButton();

    ControlLifetime* lifetime_;
    std::unique_ptr<PermissionCardPoll> poll_;
    QLabel* title_;
    PermissionGapView* gap_;
    QLabel* plain_;
    QLabel* extra_;
    PermissionActionButton* button_;
    bool shown_ = false;
    bool requesting_ = false;
    int refreshes_ = 0;
};

}  // namespace varnel
