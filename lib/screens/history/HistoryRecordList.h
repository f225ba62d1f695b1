#pragma once

#include "screens/history/HistoryListRow.h"

#include <QHash>
#include <QList>
#include <QScrollArea>

#include <functional>

class QLabel;

namespace varnel {

class HistoryEntryCard;
class ProgressRing;
class UiClock;

// The scrolling list of the history page: day headers and cards, built only
// for the rows in view (and a screen's height around them), then a footer
// row: a spinner while more may come, else 40 px of space. Each card built
// takes the next entrance index since the last reset. Content inset 24 px at
// the left, 42 px at the right.
class HistoryRecordList : public QScrollArea {
    Q_OBJECT
public:
    // Makes the card of a record (index in the loaded records) with its
    // entrance index.
    using CardFactory = std::function<HistoryEntryCard*(int recordIndex, int entranceIndex, QWidget* parent)>;

    static constexpr int kLeftInset = 24;
    static constexpr int kRightInset = 42;
    static constexpr int kHeaderHeight = 8 + 18 + 16;
    static constexpr int kSpinnerFooter = 24 + 24 + 24;
    static constexpr int kEmptyFooter = 40;
    static constexpr int kNearEndPx = 200;

    HistoryRecordList(CardFactory factory, UiClock& clock, QWidget* parent = nullptr);

    // New rows over the given records. Cards of records whose id is still
    // listed are kept (with their new data); entranceFrom starts the count
    // of entrance indices again when true.
    void setRows(QList<HistoryListRow> rows, const QList<TranscriptionRecord>* records, bool hasMore, bool resetEntrance);
    // While false every new card gets -1 (no entrance).
    void setEntranceEnabled(bool enabled) { entranceEnabled_ = enabled; }

    const QList<HistoryListRow>& rows() const { return rows_; }
    QList<HistoryEntryCard*> builtCards() const;
    HistoryEntryCard* cardOf(qint64 id) const;
    bool footerShowsSpinner() const { return hasMore_; }
    QWidget* footer() const;
    int contentHeight() const;
    // Scrolls so that the card is in view and gives it focus.
    void focusCard(HistoryEntryCard* card);
    // The card after (step +1) or before (-1) the given one, or none.
    HistoryEntryCard* neighbourOf(HistoryEntryCard* card, int step);

Q_SIGNALS:
    // The view came within 200 px of the end.
    void nearEnd();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void buildVisible();
    int rowHeight(int row, int width) const;
    qint64 idOfRow(int row) const;

    CardFactory factory_;
    UiClock* clock_;
    QWidget* content_;
    ProgressRing* spinner_;
    QList<HistoryListRow> rows_;
    const QList<TranscriptionRecord>* records_ = nullptr;
    QList<int> tops_;
    QList<int> heights_;
    int total_ = 0;
    bool hasMore_ = false;
    bool entranceEnabled_ = true;
    int entranceCounter_ = 0;
    int laidOutWidth_ = -1;
    QHash<qint64, int> heightCache_;  // record id -> height at cacheWidth_ (cleared on reload)
    int cacheWidth_ = -1;
    QHash<qint64, double> closing_;  // record id -> gap factor of a swiped-out card
    QHash<int, QWidget*> built_;  // row -> widget
    QHash<qint64, HistoryEntryCard*> cards_;  // id -> card (records without id: none)
};

}  // namespace varnel
