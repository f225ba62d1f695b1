#pragma once

#include "screens/NavigationPage.h"
#include "screens/history/PendingDeletion.h"
#include "storage/TranscriptionRecord.h"

#include <QFuture>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;
class QTimer;

namespace varnel {

class AmbientGlowBackground;
class DsSearchField;
class ExportService;
class HistoryEntryCard;
class HistoryRecordList;
class HistoryService;
class LlmCoordinator;
class ProgressRing;
class RecordPlaybackService;
class HistorySearchBox;
class UiClock;
class UndoDeleteBar;

// The history page: every saved record, newest first, under day headers,
// searched (300 ms after the last keystroke) and paged (30 at a time, the
// next page within 200 px of the end). A card opens, copies, pins or
// deletes its record; a deletion waits 5 s in the undo bar and closing the
// page carries out the waiting ones at once. The header exports all (the
// matching) records, clears the history and opens the recordings folder.
// Keys: Ctrl+F searches, Escape clears the search and then leaves, Up/Down
// move between cards, Enter opens, Delete deletes, Ctrl+Z undoes the newest
// deletion.
class HistoryScreen : public NavigationPage {
    Q_OBJECT
public:
    using Fetch = std::function<QFuture<QList<TranscriptionRecord>>(const QString& query, int offset)>;

    struct Services {
        std::shared_ptr<HistoryService> history;
        std::shared_ptr<ExportService> exporter;
        std::shared_ptr<LlmCoordinator> llm;  // the record page's Format
        std::shared_ptr<RecordPlaybackService> playback;  // none: the registry's
        // The recordings folder; throws when it cannot be had.
        std::function<QString()> recordingsDirectory;
        // The page and search queries; empty: HistoryService.
        Fetch fetch;
        UiClock* clock = nullptr;  // none: the system clock

        // Everything from the service registry.
        static Services fromRegistry();
    };

    static constexpr qint64 kDebounceMs = 300;
    static constexpr int kPageSize = 30;
    static constexpr int kMaxContentWidth = 680;

    explicit HistoryScreen(QWidget* parent = nullptr);
    explicit HistoryScreen(Services services, QWidget* parent = nullptr);
    ~HistoryScreen() override;

    // Actions (the page's controls call them; tests may too).
    void reload();
    void loadMore();
    void onSearchChanged(const QString& text);
    void clearSearch();
    void openRecord(const TranscriptionRecord& record);
    void togglePin(const TranscriptionRecord& record);
    void copyRecord(const TranscriptionRecord& record);
    void deleteRecord(const TranscriptionRecord& record);
    void undoDelete(qint64 id);
    void exportAll();
    void clearAll();
    void openRecordingsFolder();

    // State.
    bool isLoaded() const { return loaded_; }
    const QList<TranscriptionRecord>& records() const { return records_; }
    const QString& query() const { return query_; }
    bool isLoadingMore() const { return loadingMore_; }
    bool hasMore() const { return hasMore_; }
    int pagesAppended() const { return pagesAppended_; }
    const QList<PendingDeletion>& pending() const { return pending_; }

    // Parts.
    HistoryRecordList* list() const { return list_; }
    DsSearchField* searchField() const { return search_; }
    HistorySearchBox* searchBox() const { return searchBox_; }
    UndoDeleteBar* undoBar() const { return undoBar_; }
    AmbientGlowBackground* glow() const { return glow_; }
    QLabel* emptyLabel() const { return emptyText_; }
    QWidget* loadingIndicator() const;
    QWidget* folderButton() const { return folderButton_; }
    QWidget* moreButton() const { return moreButton_; }

    void escapePressed() override;

Q_SIGNALS:
    // A reload started for the query (its number counts from 1).
    void reloadStarted(const QString& query, int number);
    // The list shows a new set of records.
    void recordsChanged();
    // A page fetch started at the offset.
    void loadMoreStarted(int offset);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFuture<QList<TranscriptionRecord>> fetch(const QString& query, int offset);
    void showRecords();
    void rebuildRows(bool resetEntrance);
    void placeOverlays();
    void layoutUndoBar();
    double undoBarHeight() const;
    void retranslate();
    void showSnack(const QString& text, qint64 ms);
    void openMoreMenu();
    HistoryEntryCard* makeCard(int recordIndex, int entranceIndex, QWidget* parent);
    void stepFrom(HistoryEntryCard* card, int step);
    bool russian() const;
    QString tr2(const char* english, const char* russian) const;

    Services services_;
    UiClock* clock_;
    AmbientGlowBackground* glow_;
    QLabel* title_ = nullptr;
    QWidget* folderButton_ = nullptr;
    QWidget* moreButton_ = nullptr;
    DsSearchField* search_;
    HistorySearchBox* searchBox_;
    QAction* clearAction_ = nullptr;
    QStackedWidget* content_;
    ProgressRing* loading_;
    QWidget* empty_;
    QLabel* emptyText_;
    HistoryRecordList* list_;
    UndoDeleteBar* undoBar_;

    QList<TranscriptionRecord> records_;
    bool loaded_ = false;
    QString query_;
    bool loadingMore_ = false;
    bool hasMore_ = true;
    int pagesAppended_ = 0;
    int reloadNumber_ = 0;
    int appliedReload_ = 0;
    std::shared_ptr<bool> debounce_;
    QList<PendingDeletion> pending_;
    // The undo bar's height moves over 200 ms (ease-out) from the bottom.
    QTimer* barFrames_ = nullptr;
    double barFrom_ = 0;
    double barTo_ = 0;
    qint64 barChangedMs_ = 0;
    bool clearing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace varnel
