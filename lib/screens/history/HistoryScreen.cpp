/*
 * Drives the history page: it fetches transcription records page by page, hands them to a lazily
 * built card list and carries out what the user asks of each card. Reloads, later pages, pin
 * changes, deletions and undos change records_, and each then goes through rebuildRows, which
 * regroups the records by day and picks the page to show. Work is asynchronous, so answers are
 * matched against a reload number or a shared flag before they touch the state. Deleted records
 * wait in pending_ for the undo window, and closing the screen deletes those still waiting.
 */
#include "screens/history/HistoryScreen.h"

#include "audio/AudioRecorderService.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "dictation/ExternalLink.h"
#include "llm/LlmCoordinator.h"
#include "screens/PlaceholderPage.h"
#include "screens/CubicCurve.h"
#include "screens/NavigationAdapter.h"
#include "screens/UiClock.h"
#include "screens/history/ExportFormatDialog.h"
#include "screens/history/ConfirmDialog.h"
#include "screens/history/HistoryAwait.h"
#include "screens/history/HistoryEntryCard.h"
#include "screens/history/HistoryListRow.h"
#include "screens/history/HistoryRecordList.h"
#include "screens/history/HistorySearchBox.h"
#include "screens/history/RecordDetailScreen.h"
#include "screens/history/RecordPlaybackService.h"
#include "screens/history/SaveFileDialog.h"
#include "screens/history/UndoDeleteBar.h"
#include "screens/kit/AmbientGlowBackground.h"
#include "screens/kit/DsSearchField.h"
#include "screens/kit/HoverIconButton.h"
#include "screens/kit/KitColors.h"
#include "screens/theme/ThemeTokens.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/PageHeader.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/theme/TextStyle.h"
#include "storage/ExportService.h"
#include "storage/HistoryService.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr char32_t kHistoryFolderOpen = 0xE2C8;
constexpr char32_t kHistoryMoreHoriz = 0xE5D3;
constexpr char32_t kHistoryDownload = 0xE2C4;
constexpr char32_t kHistoryIcon = 0xE889;

// Gives null for a service that isn't registered, so the screen can be built without it. The code
// that uses a service checks for null first.
template <typename T>
std::shared_ptr<T> historyScreenService() {
    return ServiceLocator::isRegistered<T>() ? ServiceLocator::get<T>() : nullptr;
}

// Holds one child centred, at most 680 px wide, inside side margins.
class HistoryCentredHolder : public QWidget {
public:
    // Takes the child over as its own, so callers pass a widget without a parent. The child's
    // vertical policy is copied to the holder; without that a layout would not see whether the
    // content wants to stretch.
    HistoryCentredHolder(QWidget* child, int sideMargin, QWidget* parent) : QWidget(parent), child_(child), margin_(sideMargin) {
        child_->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, child->sizePolicy().verticalPolicy());
    }
    QSize sizeHint() const override { return child_->sizeHint() + QSize(2 * margin_, 0); }
    // A minimum width of 0 lets the window get narrower than the child would ask for.
    QSize minimumSizeHint() const override { return QSize(0, child_->minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The child fills the width inside the margins up to the cap, then stays centred. With
        // margin 24, a width of 500 gives a child of 452 at x = 24, and a width of 800 gives 680
        // at x = 60. The outer max keeps the width from going negative when the holder is narrower
        // than its margins.
        const int w = std::max(0, std::min(HistoryScreen::kMaxContentWidth, width() - 2 * margin_));
        child_->setGeometry((width() - w) / 2, 0, w, height());
    }

private:
    QWidget* child_;
    int margin_;
};

QWidget* historyCentred(QWidget* child, int sideMargin, QWidget* parent) { return new HistoryCentredHolder(child, sideMargin, parent); }
}  // namespace

HistoryScreen::Services HistoryScreen::Services::fromRegistry() {
    Services s;
    s.history = historyScreenService<HistoryService>();
    s.exporter = historyScreenService<ExportService>();
    s.llm = historyScreenService<LlmCoordinator>();
    s.playback = historyScreenService<RecordPlaybackService>();
    // The recorder is looked up when the folder is asked for, not when the services are gathered.
    // Without a recorder it throws, and openRecordingsFolder catches that.
    s.recordingsDirectory = [] {
        auto recorder = historyScreenService<AudioRecorderService>();
        if (!recorder) throw StateError(QStringLiteral("no recorder"));
        return recorder->recordingsDirectoryPath();
    };
    return s;
}

HistoryScreen::HistoryScreen(QWidget* parent) : HistoryScreen(Services::fromRegistry(), parent) {}

// clock_ reads the member services_, since the parameter has been moved from by then. The class
// must therefore declare services_ before clock_. Without a clock in the services the system clock
// is used.
HistoryScreen::HistoryScreen(Services services, QWidget* parent)
    : NavigationPage(parent), services_(std::move(services)), clock_(services_.clock ? services_.clock : &UiClock::system()) {
    setObjectName(QStringLiteral("history-screen"));
    glow_ = new AmbientGlowBackground({AmbientGlow{QPointF(-0.7, -0.7), kit::rgb(0x0A84FF, 0.118), 0.7},
                                       AmbientGlow{QPointF(0.7, 0.7), kit::rgb(0xBF5AF2, 0.078), 0.8}},
                                      false, this);
    glow_->setClock(*clock_);
    glow_->lower();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Widgets made here without a parent get one from the holder, header or layout they are added
    // to, which then owns them.
    auto* trailing = new QWidget;
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(4);
    folderButton_ = new HoverIconButton(kHistoryFolderOpen, QString(), [this] { openRecordingsFolder(); }, std::nullopt, trailing);
    folderButton_->setObjectName(QStringLiteral("history-open-folder"));
    moreButton_ = new HoverIconButton(kHistoryMoreHoriz, QString(), [this] { openMoreMenu(); }, std::nullopt, trailing);
    moreButton_->setObjectName(QStringLiteral("history-more"));
    trailingRow->addWidget(folderButton_);
    trailingRow->addWidget(moreButton_);
    auto* header = new PageHeader(QString(), trailing, this);
    title_ = header->titleLabel();
    column->addWidget(header);

    // Every text change goes through onSearchChanged, also the one that clearSearch causes itself.
    search_ = new DsSearchField([this](const QString& text) { onSearchChanged(text); }, QString(), nullptr);
    search_->setObjectName(QStringLiteral("history-search"));
    clearAction_ = search_->addAction(QIcon(MaterialIcons::pixmap(MaterialIcons::close, 16, kit::secondaryText(), devicePixelRatioF())),
                                      QLineEdit::TrailingPosition);
    clearAction_->setObjectName(QStringLiteral("history-search-clear"));
    clearAction_->setVisible(false);
    connect(clearAction_, &QAction::triggered, this, [this] { clearSearch(); });
    // The box holds the field inside its focus ring, so the field keeps its 24 px from the edges.
    searchBox_ = new HistorySearchBox(search_, *clock_);
    // The ring width is taken off the margin here and off the spacing below, so the field sits
    // where it would without the box.
    column->addWidget(historyCentred(searchBox_, 24 - HistorySearchBox::kRingWidth, this));
    column->addSpacing(20 - HistorySearchBox::kRingWidth);

    // The pages are chosen by index, so the order of the addWidget calls matters: 0 is loading, 1
    // is empty, 2 is the list. showRecords and loadingIndicator rely on these numbers.
    content_ = new QStackedWidget;
    content_->setObjectName(QStringLiteral("history-content"));
    auto* loadingHolder = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loadingHolder);
    loading_ = new ProgressRing(32, loadingHolder);
    loading_->setObjectName(QStringLiteral("history-loading"));
    loading_->setClock(*clock_);
    loading_->setColor(kit::lightAccent());
    loadingLayout->addWidget(loading_, 0, Qt::AlignCenter);
    content_->addWidget(loadingHolder);

    empty_ = new QWidget;
    empty_->setObjectName(QStringLiteral("history-empty"));
    auto* emptyLayout = new QVBoxLayout(empty_);
    // A stretch of 1 above and 2 below puts the icon and text a third of the way down the free
    // height instead of in the middle.
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(empty_);
    emptyIcon->setPixmap(MaterialIcons::pixmap(kHistoryIcon, 60, kit::white(0.25), devicePixelRatioF()));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    emptyText_ = new QLabel(empty_);
    emptyText_->setObjectName(QStringLiteral("history-empty-text"));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setFont(TextStyle::of(15, 500, kit::secondaryText()).font());
    emptyText_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    emptyLayout->addSpacing(12);
    emptyLayout->addWidget(emptyText_);
    emptyLayout->addStretch(2);
    content_->addWidget(empty_);

    // The list calls back into makeCard when it needs a card, with an index into records_.
    list_ = new HistoryRecordList([this](int index, int entrance, QWidget* parent) { return makeCard(index, entrance, parent); },
                                  *clock_);
    content_->addWidget(list_);
    connect(list_, &HistoryRecordList::nearEnd, this, [this] { loadMore(); });
    column->addWidget(historyCentred(content_, 0, this), 1);

    // The bar reads pending_ through this pointer and is not part of the column layout:
    // layoutUndoBar sets its place over the content. After a change to pending_, placeOverlays has
    // to run to refresh it.
    undoBar_ = new UndoDeleteBar(&pending_, [this](qint64 id) { undoDelete(id); }, *clock_, this);
    undoBar_->hide();
    barFrames_ = new QTimer(this);
    // About 60 steps a second. The timer runs only during a height change: placeOverlays starts it
    // and layoutUndoBar stops it.
    barFrames_->setInterval(16);
    connect(barFrames_, &QTimer::timeout, this, &HistoryScreen::layoutUndoBar);

    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    // The shortcut works while the focus is in this screen or one of its children, so other pages
    // in the same window keep the keys for themselves.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
    undo->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undo, &QShortcut::activated, this, [this] {
        // The latest deletion comes back first. Pressing again goes on to the one before it.
        if (!pending_.isEmpty()) undoDelete(pending_.last().id);
    });
    search_->installEventFilter(this);

    // Has to come after all widgets exist, because it sets texts on the header, the search field,
    // the empty page and the undo bar. loaded_ is still false, so no rows are built yet.
    retranslate();
    reload();
}

HistoryScreen::~HistoryScreen() {
    *alive_ = false;
    if (debounce_) *debounce_ = false;
    // Closing ends every undo window: the waiting records go now.
    for (const PendingDeletion& entry : std::as_const(pending_)) {
        // The timer is cancelled first, so that its callback has nothing left to do for an entry
        // that is being deleted here.
        entry.cancelTimer();
        if (services_.history) (void)services_.history->deleteNow(entry.id);
    }
    pending_.clear();
}

bool HistoryScreen::russian() const { return KitPainter::isRussian(this); }

QString HistoryScreen::tr2(const char* english, const char* russianText) const {
    return russian() ? QString::fromUtf8(russianText) : QString::fromUtf8(english);
}

void HistoryScreen::retranslate() {
    title_->setText(tr2("History", "История"));
    folderButton_->setToolTip(tr2("Open recordings folder", "Открыть папку с записями"));
    folderButton_->setAccessibleName(folderButton_->toolTip());
    moreButton_->setToolTip(tr2("More", "Ещё"));
    moreButton_->setAccessibleName(moreButton_->toolTip());
    search_->setHint(tr2("Search notes...", "Поиск по заметкам..."));
    clearAction_->setToolTip(tr2("Clear", "Очистить"));
    emptyText_->setText(query_.isEmpty() ? tr2("No records", "Нет записей") : tr2("Nothing found", "Ничего не найдено"));
    // The rows are built again because the grouping takes the language as an argument. The
    // entrance count is not reset, so a language change doesn't count as a fresh load.
    if (loaded_) rebuildRows(false);
    undoBar_->update();
}

void HistoryScreen::changeEvent(QEvent* event) {
    NavigationPage::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retranslate();
}

QWidget* HistoryScreen::loadingIndicator() const { return content_->currentIndex() == 0 ? loading_ : nullptr; }

QFuture<QList<TranscriptionRecord>> HistoryScreen::fetch(const QString& query, int offset) {
    // A fetch function in the services takes precedence over the history service. Without either,
    // a failed future is returned, so callers handle the missing service in their normal error
    // path instead of checking for it.
    if (services_.fetch) return services_.fetch(query, offset);
    if (!services_.history) return failedFuture<QList<TranscriptionRecord>>(std::make_exception_ptr(StateError(QStringLiteral("no history"))));
    return query.isEmpty() ? services_.history->page(offset) : services_.history->search(query, offset);
}

void HistoryScreen::reload() {
    // Reset before the answer arrives, so that the first page of the new load gets its entrance
    // animation again.
    pagesAppended_ = 0;
    // Each reload takes a new number. If reload 4 answers after reload 5 has started, 4 no longer
    // equals reloadNumber_ and its page is dropped. loadMore uses the same number to notice that
    // its page has become outdated.
    const int number = ++reloadNumber_;
    const QString query = query_;
    Q_EMIT reloadStarted(query, number);
    historyAwait(
        fetch(query, 0), this,
        [this, number](QList<TranscriptionRecord> page) {
            // Only the newest reload is shown: an older one that answers late is dropped.
            if (number != reloadNumber_) return;
            appliedReload_ = number;
            records_ = std::move(page);
            // A full page means more may follow. When the total is an exact multiple of the page
            // size, one more request comes back empty and sets this to false.
            hasMore_ = records_.size() == kPageSize;
            loaded_ = true;
            showRecords();
            rebuildRows(true);
            // A reload may bring quite different records, so the view starts at the top. Rebuilds
            // after a pin, a deletion or an undo leave the scroll position to the list.
            list_->verticalScrollBar()->setValue(0);
        },
        [](const QString& error) { AppLog::debugPrint(QStringLiteral("[history] reload failed: ") + error); });
}

void HistoryScreen::loadMore() {
    // nearEnd can come again while a page is still on its way. Without the loadingMore_ check the
    // same offset would be asked for twice and its records appended twice.
    if (loadingMore_ || !hasMore_ || !loaded_) return;
    loadingMore_ = true;
    // From here on rebuildRows turns entrances off, until the next reload sets the count back to
    // 0.
    ++pagesAppended_;
    const int number = reloadNumber_;
    // The number of records held is the next offset: with 30 in records_, the page starting at 30
    // is asked for.
    const int offset = static_cast<int>(records_.size());
    Q_EMIT loadMoreStarted(offset);
    std::weak_ptr<bool> alive = alive_;
    historyAwait(
        fetch(query_, offset), this,
        [this, number](QList<TranscriptionRecord> page) {
            // Cleared before the check for an outdated page. If it came after, a dropped page
            // would leave the flag set and block all further loading.
            loadingMore_ = false;
            // A page of a query that has been replaced since is dropped.
            if (number != reloadNumber_) return;
            hasMore_ = page.size() == kPageSize;
            records_.append(page);
            rebuildRows(false);
        },
        [this](const QString& error) {
            // hasMore_ stays true after a failure, so the next nearEnd tries the same offset
            // again.
            loadingMore_ = false;
            AppLog::debugPrint(QStringLiteral("[history] page failed: ") + error);
        });
}

// Until the first reload succeeds the spinner page stays up, even though records_ is empty, so
// that "No records" isn't shown too early.
void HistoryScreen::showRecords() {
    if (!loaded_) {
        content_->setCurrentIndex(0);
        return;
    }
    emptyText_->setText(query_.isEmpty() ? tr2("No records", "Нет записей") : tr2("Nothing found", "Ничего не найдено"));
    content_->setCurrentIndex(records_.isEmpty() ? 1 : 2);
}

// The one way from records_ to the screen: whatever changes records_ calls this afterwards. The
// entrance setting goes first, because the list applies it to the cards it makes from the new
// rows. The list gets a pointer to records_, not a copy, so changing records_ without a rebuild
// would leave its row indices pointing at the wrong records.
void HistoryScreen::rebuildRows(bool resetEntrance) {
    list_->setEntranceEnabled(pagesAppended_ == 0);
    list_->setRows(groupRecordsByDay(records_, QDate::currentDate(), russian()), &records_, hasMore_, resetEntrance);
    showRecords();
    Q_EMIT recordsChanged();
}

HistoryEntryCard* HistoryScreen::makeCard(int recordIndex, int entranceIndex, QWidget* parent) {
    const TranscriptionRecord& record = records_[recordIndex];
    // The id is copied for the actions because the reference above is valid only until records_
    // changes.
    const std::optional<qint64> id = record.id;
    // The actions find the record by id at the time they run (the list may
    // have changed around it); records without an id carry a copy.
    auto current = [this, id, copy = record]() -> TranscriptionRecord {
        if (id) {
            for (const TranscriptionRecord& r : std::as_const(records_)) {
                if (r.id == id) return r;
            }
        }
        return copy;
    };
    HistoryEntryCard::Actions actions;
    actions.onOpen = [this, current] { openRecord(current()); };
    actions.onCopy = [this, current] { copyRecord(current()); };
    actions.onDelete = [this, current] { deleteRecord(current()); };
    actions.onTogglePin = [this, current] { togglePin(current()); };
    // The card is looked up by id again at each step, as it may have been rebuilt since. Cards of
    // records without an id can't be stepped from.
    actions.onStep = [this, id](int step) {
        if (!id) return;
        if (HistoryEntryCard* card = list_->cardOf(*id)) stepFrom(card, step);
    };
    auto* card = new HistoryEntryCard(record, entranceIndex, std::move(actions), *clock_, services_.playback, parent);
    return card;
}

bool HistoryScreen::eventFilter(QObject* watched, QEvent* event) {
    // Down in the search field moves the focus into the cards. Returning true keeps the key from
    // the field; when no card is built or another page is showing, the key goes on as usual.
    if (watched == search_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
        const QList<HistoryEntryCard*> cards = list_->builtCards();
        if (!cards.isEmpty() && content_->currentWidget() == list_) {
            list_->focusCard(cards.first());
            return true;
        }
    }
    return NavigationPage::eventFilter(watched, event);
}

void HistoryScreen::stepFrom(HistoryEntryCard* card, int step) {
    // Stepping up from the first card returns to the search field, the counterpart of the Down key
    // there. Stepping down from the last card does nothing.
    if (HistoryEntryCard* next = list_->neighbourOf(card, step)) list_->focusCard(next);
    else if (step < 0) search_->setFocus(Qt::OtherFocusReason);
}

void HistoryScreen::onSearchChanged(const QString& text) {
    clearAction_->setVisible(!text.isEmpty());
    // clearSearch empties the field itself and reloads at once, so the change it causes must not
    // start a delayed reload as well. The clear button above is still updated.
    if (clearing_) return;
    query_ = text;
    // Each change switches off the flag of the one before and makes a new one. Typing "a" and then
    // "ab" within the delay leaves two timers running, but the first finds its flag gone or false,
    // so only "ab" leads to a reload.
    if (debounce_) *debounce_ = false;
    debounce_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> live = debounce_;
    std::weak_ptr<bool> alive = alive_;
    clock_->after(kDebounceMs).then(this, [this, live, alive] {
        auto flag = live.lock();
        // The weak pointers tell a destroyed screen and a replaced flag apart from a live one
        // without keeping either alive.
        if (alive.expired() || !flag || !*flag) return;
        *flag = false;
        reload();
    });
}

void HistoryScreen::clearSearch() {
    clearing_ = true;
    search_->clear();
    clearing_ = false;
    clearAction_->setVisible(false);
    query_.clear();
    // Stops a delayed reload left over from typing, which would otherwise load the same empty
    // query a second time.
    if (debounce_) *debounce_ = false;
    reload();
}

// Escape works in two stages: with text in the field it clears the search and stays, and with an
// empty field it leaves the page.
void HistoryScreen::escapePressed() {
    if (!search_->text().isEmpty()) {
        clearSearch();
        return;
    }
    requestLeave();
}

void HistoryScreen::openRecord(const TranscriptionRecord& record) {
    // Meetings open on a simple text page whose result is ignored. Everything else opens in the
    // detail screen, which can report a change.
    if (record.sourceKind == TranscriptionSourceKind::meeting) {
        auto* page = new PlaceholderPage(QStringLiteral("meeting-record-screen"), tr2("Meeting", "Встреча"),
                                         record.processedText.value_or(record.text), true);
        try {
            (void)NavigationAdapter::of(this).push(this, page);
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[history] open failed: ") + errorText(e));
        }
        return;
    }
    RecordDetailScreen::Services detail;
    detail.history = services_.history;
    detail.exporter = services_.exporter;
    detail.llm = services_.llm;
    detail.playback = services_.playback;
    detail.clock = clock_;
    auto* page = new RecordDetailScreen(record, std::move(detail));
    QFuture<QVariant> result;
    // A page that can't be pushed is logged and the list stays as it is. Returning here also
    // avoids waiting on a result that was never set.
    try {
        result = NavigationAdapter::of(this).push(this, page);
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[history] open failed: ") + errorText(e));
        return;
    }
    historyAwait(
        result, this,
        [this](const QVariant& changed) {
            // The page's result tells whether the record was changed there. An empty result
            // converts to false, so simply going back doesn't reload and the scroll position is
            // kept.
            if (changed.toBool()) reload();
        },
        [](const QString&) {});
}

void HistoryScreen::togglePin(const TranscriptionRecord& record) {
    if (!record.id || !services_.history) return;
    const qint64 id = *record.id;
    const bool pinned = !record.pinned;
    historyAwait(
        services_.history->setPinned(id, pinned), this,
        [this, id, pinned] {
            if (!loaded_) return;
            for (int i = 0; i < records_.size(); ++i) {
                if (records_[i].id == id) {
                    records_[i] = records_[i].copyWith(std::nullopt, std::nullopt, pinned);
                    rebuildRows(false);
                    return;
                }
            }
        },
        [](const QString& error) { AppLog::debugPrint(QStringLiteral("[history] pin failed: ") + error); });
}

void HistoryScreen::copyRecord(const TranscriptionRecord& record) {
    QGuiApplication::clipboard()->setText(record.processedText.value_or(record.text));
    showSnack(tr2("Copied", "Скопировано"), SnackBarHost::kConfirmationMs);
}

// Takes the record off the list at once and leaves the deletion itself to the service's schedule,
// so that undoDelete can bring it back. The argument must not refer into records_, since it is
// read again after the removal.
void HistoryScreen::deleteRecord(const TranscriptionRecord& record) {
    if (!record.id || !services_.history) return;
    const qint64 id = *record.id;
    int index = -1;
    for (int i = 0; i < records_.size(); ++i) {
        if (records_[i].id == id) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    records_.removeAt(index);
    rebuildRows(false);
    // The same record may still have an older entry, for instance when a reload brought it back
    // before its window ended. That entry and its schedule are cancelled first, so one record
    // never has two entries. The loop runs backwards because removeAt shifts the later entries.
    for (int i = static_cast<int>(pending_.size()) - 1; i >= 0; --i) {
        if (pending_[i].id == id) {
            pending_[i].cancelTimer();
            services_.history->cancelPendingDelete(id);
            pending_.removeAt(i);
        }
    }
    services_.history->scheduleDelete(id);
    PendingDeletion entry;
    entry.id = id;
    entry.record = record;
    // The position before the removal, which undoDelete uses to put the record back in its place.
    entry.index = index;
    entry.deletedAtMs = clock_->nowMs();
    std::weak_ptr<bool> live = entry.live;
    std::weak_ptr<bool> alive = alive_;
    // This timer only takes the entry off the bar; it deletes nothing itself. The entry is found
    // by its flag and not by its id, so a timer from an earlier deletion can't remove the entry of
    // a later one.
    clock_->after(UndoDeleteBar::kWindowMs).then(this, [this, live, alive] {
        auto flag = live.lock();
        if (alive.expired() || !flag || !*flag) return;
        for (int i = 0; i < pending_.size(); ++i) {
            if (pending_[i].live == flag) {
                pending_.removeAt(i);
                break;
            }
        }
        placeOverlays();
    });
    // The appended copy shares the flag with the timer above. Without it the flag would expire at
    // the end of this method and the timer would do nothing.
    pending_.append(entry);
    placeOverlays();
}

void HistoryScreen::undoDelete(qint64 id) {
    for (int i = 0; i < pending_.size(); ++i) {
        if (pending_[i].id != id) continue;
        const PendingDeletion entry = pending_.takeAt(i);
        entry.cancelTimer();
        if (services_.history) services_.history->cancelPendingDelete(id);
        // The list may have become shorter since the deletion: index 7 with 3 records left becomes
        // 3, which appends the record at the end.
        const int at = std::clamp(entry.index, 0, static_cast<int>(records_.size()));
        records_.insert(at, entry.record);
        rebuildRows(false);
        placeOverlays();
        return;
    }
}

void HistoryScreen::showSnack(const QString& text, qint64 ms) {
    // Without a snack bar host around this widget the message is dropped.
    if (SnackBarHost* host = SnackBarHost::of(this)) host->showMessage(text, ms);
}

void HistoryScreen::openMoreMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("history-more-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* exportAction = menu->addAction(QIcon(MaterialIcons::pixmap(kHistoryDownload, 16, ThemeTokens::of(this).palette.textPrimary, devicePixelRatioF())),
                                            tr2("Export all", "Экспортировать всё"));
    exportAction->setData(QStringLiteral("export"));
    exportAction->setObjectName(QStringLiteral("menu-export"));
    QAction* clearAction = menu->addAction(QIcon(MaterialIcons::pixmap(MaterialIcons::deleteIcon, 16, kit::danger(), devicePixelRatioF())),
                                           tr2("Clear all?", "Очистить историю"));
    clearAction->setData(QStringLiteral("clear"));
    clearAction->setObjectName(QStringLiteral("menu-clear"));
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        // The value is read now, because the menu deletes itself on closing and takes its actions
        // with it. The queued call then needs only the string, and its dialogs open when the menu
        // is out of the way.
        const QString value = action->data().toString();
        // After the menu has closed.
        QMetaObject::invokeMethod(this, [this, value] {
            if (value == QLatin1String("export")) exportAll();
            else if (value == QLatin1String("clear")) clearAll();
        }, Qt::QueuedConnection);
    });
    menu->popup(moreButton_->mapToGlobal(QPoint(0, moreButton_->height())));
}

// Runs as a chain in which each step starts from the answer of the last: fetch the records, ask
// for the format, ask for the path, format, write. Cancelling either dialog ends it without a
// message. The records come from the service and not from records_, so pages that haven't been
// scrolled to are exported too, limited to the current search.
void HistoryScreen::exportAll() {
    if (!services_.history) return;
    // The query as it stood at the start; typing during the dialogs doesn't change what is
    // exported.
    const QString query = query_;
    auto fail = [this](const QString& error) {
        showSnack(tr2("Export error: ", "Ошибка экспорта: ") + error, SnackBarHost::kErrorMs);
    };
    historyAwait(
        query.isEmpty() ? services_.history->all() : services_.history->searchAll(query), this,
        [this, fail](QList<TranscriptionRecord> records) {
            if (records.isEmpty()) {
                showSnack(tr2("No records to export", "Нет записей для экспорта"), SnackBarHost::kNoticeMs);
                return;
            }
            historyAwait(
                ExportFormatDialog::show(this), this,
                [this, records, fail](std::optional<ExportFormat> format) {
                    if (!format || !services_.exporter) return;
                    SaveFileDialog::Request request{tr2("Export all history", "Экспорт истории"),
                                                    ExportService::defaultFileName(*format), exportFormatExtension(*format)};
                    historyAwait(
                        SaveFileDialog::ask(this, request), this,
                        [this, records, format, fail](std::optional<QString> path) {
                            if (!path || path->isEmpty()) return;
                            const int count = static_cast<int>(records.size());
                            // The part after the last slash: "/tmp/notes/history.md" gives
                            // "history.md", which is what the message shows.
                            const QString file = path->section(QLatin1Char('/'), -1);
                            auto done = [this, count, file] {
                                showSnack(tr2("Exported ", "Экспортировано ") + QString::number(count) +
                                              tr2(" records: ", " записей: ") + file,
                                          SnackBarHost::kNoticeMs);
                            };
                            // A shared pointer of its own, passed on to the PDF step so that the
                            // exporter outlives the wait for the bytes.
                            std::shared_ptr<ExportService> exporter = services_.exporter;
                            // Catches what formatting or starting the save throws directly.
                            // Failures that arrive later through a future go to the same fail
                            // handler.
                            try {
                                if (*format == ExportFormat::pdf) {
                                    const QString target = *path;
                                    historyAwait(
                                        exporter->formatAllAsPdf(records), this,
                                        [this, exporter, target, done, fail](QByteArray bytes) {
                                            historyAwait(exporter->saveToFile(target, bytes), this, done, fail);
                                        },
                                        fail);
                                } else {
                                    // The text formats are ready at once and go straight to the
                                    // file, while PDF has to wait for its bytes first.
                                    const QString text = *format == ExportFormat::markdown ? exporter->formatAllAsMarkdown(records)
                                                                                           : exporter->formatAllAsTxt(records);
                                    historyAwait(exporter->saveToFile(*path, text), this, done, fail);
                                }
                            } catch (const std::exception& e) {
                                fail(errorText(e));
                            }
                        },
                        fail);
                },
                [](const QString&) {});
        },
        [](const QString& error) { AppLog::debugPrint(QStringLiteral("[history] export query failed: ") + error); });
}

void HistoryScreen::clearAll() {
    ConfirmDialog::Texts texts{tr2("Clear all?", "Очистить историю"),
                               tr2("This will permanently delete all history records. This can't be undone.",
                                   "Все записи будут удалены без возможности восстановления."),
                               tr2("Cancel", "Отмена"), tr2("Delete all", "Удалить всё")};
    historyAwait(
        ConfirmDialog::ask(this, texts), this,
        [this](bool confirmed) {
            if (!confirmed || !services_.history) return;
            // The entries waiting for undo are dropped before everything is deleted, because an
            // undo after that would put a record back on the list that no longer exists in the
            // store.
            for (const PendingDeletion& entry : std::as_const(pending_)) entry.cancelTimer();
            pending_.clear();
            placeOverlays();
            historyAwait(
                services_.history->deleteAll(), this, [this](int) { reload(); },
                [this](const QString& error) {
                    AppLog::debugPrint(QStringLiteral("[history] clear failed: ") + error);
                    // Reloads after a failure too, so that the list shows what is really stored
                    // instead of a guess.
                    reload();
                });
        },
        [](const QString&) {});
}

void HistoryScreen::openRecordingsFolder() {
    QString path;
    try {
        if (!services_.recordingsDirectory) return;
        path = services_.recordingsDirectory();
    } catch (...) {
        return;
    }
    // The callback may come after the screen has been closed. The pointer turns null then, and the
    // message is dropped.
    QPointer<HistoryScreen> self(this);
    (void)ExternalLink::openFolder(this, path, [self](const QString& message) {
        if (self) self->showSnack(message, ExternalLink::kFailureMessageMs);
    });
}

// Has to run after each change to pending_ and each resize. A new target height starts an
// animation; with the same target, the bar is only refreshed and put in place.
void HistoryScreen::placeOverlays() {
    glow_->setGeometry(rect());
    glow_->lower();
    const double target = pending_.isEmpty() ? 0.0 : double(undoBar_->sizeHint().height());
    if (target != barTo_) {
        // The height reached so far becomes the new start, so a change in mid-animation goes on
        // without a jump. It must be read before barTo_ and barChangedMs_ are overwritten, since
        // undoBarHeight works from both.
        barFrom_ = undoBarHeight();
        barTo_ = target;
        barChangedMs_ = clock_->nowMs();
        barFrames_->start();
    }
    undoBar_->refresh();
    layoutUndoBar();
}

double HistoryScreen::undoBarHeight() const {
    // Progress over 200 ms, held between 0 and 1: 50 ms after the change t is 0.25, and from 200
    // ms on the result stays at barTo_.
    const double t = std::clamp(double(clock_->nowMs() - barChangedMs_) / 200.0, 0.0, 1.0);
    return barFrom_ + (barTo_ - barFrom_) * CubicCurve::easeOut.transform(t);
}

void HistoryScreen::layoutUndoBar() {
    const double height = undoBarHeight();
    // The height was worked out before this check, so the last step still places the bar at its
    // final size.
    if (clock_->nowMs() - barChangedMs_ >= 200) barFrames_->stop();
    // Anything that would round to 0 px is hidden rather than shown as an empty strip.
    if (height < 0.5) {
        undoBar_->hide();
        return;
    }
    // Leaves at least 24 px at each side and 20 px below. On a 900 x 700 screen a 60 px bar is 680
    // wide at x = 110, y = 620.
    const int width = std::min(kMaxContentWidth, this->width() - 48);
    const int h = static_cast<int>(std::lround(height));
    undoBar_->setGeometry((this->width() - width) / 2, this->height() - 20 - h, width, h);
    undoBar_->show();
    undoBar_->raise();
}

void HistoryScreen::resizeEvent(QResizeEvent* event) {
    NavigationPage::resizeEvent(event);
    placeOverlays();
}

}  // namespace varnel
