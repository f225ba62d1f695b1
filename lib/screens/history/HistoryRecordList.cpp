/*
 * Shows day headers and record cards in a scroll area, with widgets only for the rows near the
 * view. setRows takes the rows and carries over cards by record id, relayout turns row heights
 * into positions, and buildVisible then creates and drops widgets around the scroll position.
 * Scrolling runs buildVisible alone, while a resize or a closing gap goes through relayout. The
 * records are held by pointer, so the caller's list must stay alive and match the row indices
 * until the next setRows.
 */
#include "screens/history/HistoryRecordList.h"

#include "screens/history/HistoryEntryCard.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/ProgressRing.h"
#include "screens/theme/TextStyle.h"

#include <QLabel>
#include <QScrollBar>

#include <cmath>

namespace varnel {

HistoryRecordList::HistoryRecordList(CardFactory factory, UiClock& clock, QWidget* parent)
    : QScrollArea(parent), factory_(std::move(factory)), clock_(&clock) {
    setObjectName(QStringLiteral("history-list"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("history-list-content"));
    setWidget(content_);
    content_->setAutoFillBackground(false);  // setWidget turns it on
    spinner_ = new ProgressRing(24, content_);
    spinner_->setObjectName(QStringLiteral("history-footer-spinner"));
    spinner_->setClock(clock);
    spinner_->setColor(kit::lightAccent());
    spinner_->hide();
    verticalScrollBar()->setSingleStep(40);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        buildVisible();
        QScrollBar* bar = verticalScrollBar();
        if (bar->value() >= bar->maximum() - kNearEndPx) Q_EMIT nearEnd();
    });
    // A range shorter than kNearEndPx is near its end before anyone scrolls, so a range change has
    // to report it too. When the content fits and the maximum is 0, nothing is emitted here.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        QScrollBar* bar = verticalScrollBar();
        if (bar->maximum() > 0 && bar->value() >= bar->maximum() - kNearEndPx) Q_EMIT nearEnd();
    });
}

// Gives -1 for headers, for records without an id and while no records are set; setRows never
// carries over a card for such a row.
qint64 HistoryRecordList::idOfRow(int row) const {
    const HistoryListRow& r = rows_[row];
    if (r.kind != HistoryListRow::Kind::record || !records_) return -1;
    return (*records_)[r.recordIndex].id.value_or(-1);
}

void HistoryRecordList::setRows(QList<HistoryListRow> rows, const QList<TranscriptionRecord>* records, bool hasMore,
                                bool resetEntrance) {
    rows_ = std::move(rows);
    records_ = records;
    hasMore_ = hasMore;
    if (resetEntrance) {
        entranceCounter_ = 0;
        heightCache_.clear();
    }
    // Keep the cards of records still listed; every other built row goes.
    QHash<qint64, HistoryEntryCard*> keep;
    QSet<QWidget*> kept;
    // Cards are matched by id, not by row number, because the same record may now sit at another
    // row. built_ is keyed by row, so it is filled afresh below from the kept cards.
    for (int row = 0; row < rows_.size(); ++row) {
        const qint64 id = idOfRow(row);
        if (id < 0) continue;
        if (HistoryEntryCard* card = cards_.value(id)) {
            card->setRecord((*records_)[rows_[row].recordIndex]);
            keep.insert(id, card);
            kept.insert(card);
        }
    }
    for (QWidget* w : std::as_const(built_)) {
        if (!kept.contains(w)) {
            w->hide();
            w->deleteLater();
        }
    }
    built_.clear();
    for (int row = 0; row < rows_.size(); ++row) {
        const qint64 id = idOfRow(row);
        if (id >= 0 && keep.contains(id)) built_.insert(row, keep.value(id));
    }
    cards_ = keep;
    // Only kept cards go on closing their gap; a record listed again (undone) has its full height.
    closing_.clear();
    for (auto it = keep.constBegin(); it != keep.constEnd(); ++it) {
        if (it.value()->gapFactor() < 1.0) closing_.insert(it.key(), it.value()->gapFactor());
    }
    // relayout never works with a width below 1, so -1 forces it to recompute the row positions
    // even at an unchanged width.
    laidOutWidth_ = -1;
    relayout();
}

int HistoryRecordList::rowHeight(int row, int width) const {
    const HistoryListRow& r = rows_[row];
    if (r.kind == HistoryListRow::Kind::dayHeader) return kHeaderHeight;
    const TranscriptionRecord& record = (*records_)[r.recordIndex];
    if (!record.id) return HistoryEntryCard::heightFor(record, width);
    int height = 0;
    auto it = heightCache_.constFind(*record.id);
    if (it != heightCache_.constEnd()) {
        height = *it;
    } else {
        height = HistoryEntryCard::heightFor(record, width);
        // The full height is cached, before the gap factor is applied, so the frames of a closing
        // gap only scale it: 120 px at a factor of 0.25 gives 30 px.
        const_cast<HistoryRecordList*>(this)->heightCache_.insert(*record.id, height);
    }
    auto closing = closing_.constFind(*record.id);
    if (closing != closing_.constEnd()) height = static_cast<int>(std::lround(height * *closing));
    return height;
}

int HistoryRecordList::contentHeight() const { return total_; }

void HistoryRecordList::relayout() {
    const int width = std::max(1, viewport()->width() - kLeftInset - kRightInset);
    if (width != laidOutWidth_) {
        laidOutWidth_ = width;
        // Kept apart from laidOutWidth_, so a relayout forced by -1 at the same width still finds
        // its measured heights; only a real change of width drops them.
        if (width != cacheWidth_) {
            heightCache_.clear();
            cacheWidth_ = width;
        }
        tops_.resize(rows_.size());
        heights_.resize(rows_.size());
        int y = 0;
        for (int row = 0; row < rows_.size(); ++row) {
            tops_[row] = y;
            heights_[row] = rowHeight(row, width);
            y += heights_[row];
        }
        total_ = y + (hasMore_ ? kSpinnerFooter : kEmptyFooter);
    } else {
        total_ = (rows_.isEmpty() ? 0 : tops_.last() + heights_.last()) + (hasMore_ ? kSpinnerFooter : kEmptyFooter);
    }
    // Resizing the content can move the scroll bar, whose signal runs buildVisible, so tops_,
    // heights_ and laidOutWidth_ must already be up to date here.
    content_->resize(viewport()->width(), total_);
    for (auto it = built_.begin(); it != built_.end(); ++it) {
        it.value()->setGeometry(kLeftInset, tops_[it.key()], width, heights_[it.key()]);
    }
    const int footerTop = rows_.isEmpty() ? 0 : tops_.last() + heights_.last();
    spinner_->setGeometry(kLeftInset + (width - 24) / 2, footerTop + 24, 24, 24);
    spinner_->setVisible(hasMore_);
    buildVisible();
}

// Rows are built one viewport height beyond the view on both sides. With the view at 1000 and 600
// px high, that covers 400 to 2200. Needs the positions and width that relayout has set.
void HistoryRecordList::buildVisible() {
    if (rows_.isEmpty() || !records_) return;
    const int width = laidOutWidth_;
    const int viewTop = verticalScrollBar()->value();
    const int margin = viewport()->height();
    const int from = viewTop - margin;
    const int to = viewTop + viewport()->height() + margin;
    // First row whose bottom is below "from".
    auto first = std::upper_bound(tops_.begin(), tops_.end(), from);
    // Steps back to the last row that starts at or above "from", since it may reach into the
    // range. For tops 0, 40, 150 and from = 100, the search stops at row 2 and this gives row 1. A
    // negative "from" ends at row 0.
    int row = std::max(0, static_cast<int>(first - tops_.begin()) - 1);
    QSet<int> wanted;
    for (; row < rows_.size() && tops_[row] < to; ++row) {
        wanted.insert(row);
        if (built_.contains(row)) continue;
        const HistoryListRow& r = rows_[row];
        QWidget* w = nullptr;
        if (r.kind == HistoryListRow::Kind::dayHeader) {
            auto* label = new QLabel(content_);
            label->setObjectName(QStringLiteral("history-day-header"));
            TextStyle style = TextStyle::of(13, 600, kit::white(0.45)).withSpacing(1);
            label->setFont(style.font());
            label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,115); background: transparent;"));
            label->setContentsMargins(8, 8, 0, 16);
            label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
            label->setText(label->locale().toUpper(r.label));
            w = label;
        } else {
            // Indices 0 to 14 get a staggered entrance, the last starting after 14 x 50 = 700 ms;
            // later cards get -1 and appear at once. The counter also runs while entrances are
            // off, and goes on across scrolling until setRows resets it.
            const int index = entranceEnabled_ && entranceCounter_ <= 14 ? entranceCounter_ : -1;
            ++entranceCounter_;
            HistoryEntryCard* card = factory_(r.recordIndex, index, content_);
            const qint64 id = idOfRow(row);
            if (id >= 0) cards_.insert(id, card);
            connect(card, &HistoryEntryCard::gapChanged, this, [this, card] {
                if (!card->record().id) return;
                closing_.insert(*card->record().id, card->gapFactor());
                // The rows below must move up with each step of the gap, so all positions are
                // computed again.
                laidOutWidth_ = -1;
                relayout();
            });
            w = card;
        }
        w->setGeometry(kLeftInset, tops_[row], width, heights_[row]);
        w->show();
        built_.insert(row, w);
    }
    // Rows far out of view go (a focused card stays).
    for (auto it = built_.begin(); it != built_.end();) {
        if (!wanted.contains(it.key()) && !it.value()->hasFocus()) {
            if (auto* card = qobject_cast<HistoryEntryCard*>(it.value())) {
                // Taken out of cards_ at once, so cardOf and setRows can't hand out a card
                // awaiting deletion. Deletion is deferred because this can run inside a card's own
                // gapChanged signal.
                if (card->record().id) cards_.remove(*card->record().id);
            }
            it.value()->deleteLater();
            it = built_.erase(it);
        } else {
            ++it;
        }
    }
}

void HistoryRecordList::resizeEvent(QResizeEvent* event) {
    // The base class goes first. A change of height alone keeps the row positions but can bring
    // more rows into the build range.
    QScrollArea::resizeEvent(event);
    relayout();
}

QList<HistoryEntryCard*> HistoryRecordList::builtCards() const {
    QList<int> keys = built_.keys();
    // Sorted by row, so the cards come out from top to bottom; the cast leaves out the day
    // headers.
    std::sort(keys.begin(), keys.end());
    QList<HistoryEntryCard*> out;
    for (int row : keys) {
        if (auto* card = qobject_cast<HistoryEntryCard*>(built_.value(row))) out << card;
    }
    return out;
}

HistoryEntryCard* HistoryRecordList::cardOf(qint64 id) const { return cards_.value(id); }

QWidget* HistoryRecordList::footer() const { return spinner_; }

void HistoryRecordList::focusCard(HistoryEntryCard* card) {
    if (!card) return;
    ensureWidgetVisible(card, 0, 24);
    card->setFocus(Qt::OtherFocusReason);
}

// Walks past day headers to the next record in the direction of step, and gives null at either end
// of the list or when the card is not built.
HistoryEntryCard* HistoryRecordList::neighbourOf(HistoryEntryCard* card, int step) {
    int row = built_.key(card, -1);
    if (row < 0) return nullptr;
    for (int r = row + step; r >= 0 && r < rows_.size(); r += step) {
        if (rows_[r].kind != HistoryListRow::Kind::record) continue;
        if (!built_.contains(r)) {
            // A focused card stays built however far it is scrolled away, so its neighbour may not
            // exist yet. Scrolling puts the neighbour's top near mid-view: a top of 2000 in a 600
            // px viewport gives 1700. The explicit call builds it even if the scroll value did not
            // change and so sent no signal.
            verticalScrollBar()->setValue(std::clamp(tops_[r] - viewport()->height() / 2, 0, verticalScrollBar()->maximum()));
            buildVisible();
        }
        return qobject_cast<HistoryEntryCard*>(built_.value(r));
    }
    return nullptr;
}

}  // namespace varnel
