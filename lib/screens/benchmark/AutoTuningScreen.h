#pragma once

#include "benchmark/BenchmarkResult.h"
#include "benchmark/EngineComparisonResult.h"
#include "benchmark/ErrorAnalysis.h"
#include "benchmark/StreamingQualitySnapshot.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/startup/CoTask.h"
#include "screens/NavigationPage.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLayout;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace varnel {

class AutoTuneCard;
class BenchmarkRunner;
class BenchmarkService;
class EngineComparisonService;
class FileTranscriptionService;
class RecordingStreamController;
class TranscriptionOrchestrator;
class UiClock;

// The developer page "WER Бенчмарк": a reference text typed or transcribed
// from a file, read aloud through the ordinary dictation (nothing pasted)
// and scored; the engines compared on one file; the saved results; and the
// auto-tuning card. It follows every change of the orchestrator and every
// edit of the reference; work it started runs to its end after the page
// closes, and only then are its state updates skipped. Russian only.
class AutoTuningScreen : public NavigationPage {
    Q_OBJECT
public:
    // A file chosen in the open dialog: none when cancelled; an empty path
    // when the dialog gave a file without one.
    using FilePicker = std::function<std::optional<QString>(QWidget* parent)>;

    struct Services {
        std::shared_ptr<TranscriptionOrchestrator> orchestrator;
        std::shared_ptr<RecordingStreamController> streamController;
        std::shared_ptr<BenchmarkService> benchmark;
        std::shared_ptr<EngineComparisonService> comparison;
        std::shared_ptr<FileTranscriptionService> files;
        std::shared_ptr<BenchmarkRunner> runner;
        std::function<QList<SttEngineType>()> visibleTypes;
        std::function<bool()> melCalibrated;  // the custom mel statistics are active
        // The probe's last snapshot; none when no probe is registered.
        std::function<std::optional<StreamingQualitySnapshot>()> lastSnapshot;
        FilePicker pickFile;  // none: Qt's open dialog over the supported formats
        QString appDataFolder;  // the auto-tuning reports go to its "logs"
        UiClock* clock = nullptr;

        static Services fromRegistry();
    };

    explicit AutoTuningScreen(Services services, QWidget* parent = nullptr);
    ~AutoTuningScreen() override;

    // The open dialog filtered to every supported media format.
    static std::optional<QString> openMediaDialog(QWidget* parent);

    // ---- operations ----
    CoTask loadReferenceFromFile();
    CoTask startReadAloud();
    CoTask stopAndEvaluate();
    void pickComparisonFile();
    CoTask runComparison();
    CoTask loadHistory();
    CoTask deleteHistoryRow(BenchmarkResult row);
    CoTask clearHistory();
    void toggleExpanded(const BenchmarkResult& row);
    void setEngineSelected(SttEngineType type, bool selected);
    void setEngineFilter(const QString& engine);
    void toggleSort();
    // Shows an evaluation's metrics, saved row and error analysis (what a
    // successful stop and evaluate ends with).
    void showEvaluation(const TranscriptMetrics& metrics, const BenchmarkResult& row);

    // ---- state ----
    bool isRecording() const;
    bool isShown() const { return !isClosed(); }
    QString referenceText() const;
    void setReferenceText(const QString& text);
    const std::optional<TranscriptMetrics>& lastMetrics() const { return lastMetrics_; }
    const std::optional<BenchmarkResult>& lastResult() const { return lastResult_; }
    const std::optional<ErrorAnalysis>& lastAnalysis() const { return lastAnalysis_; }
    bool evaluating() const { return evaluating_; }
    bool transcribingFile() const { return transcribingFile_; }
    std::optional<double> fileProgress() const { return fileProgress_; }
    const std::optional<QString>& comparisonFilePath() const { return comparisonFilePath_; }
    const QList<SttEngineType>& selectedEngines() const { return selectedEngines_; }
    bool comparing() const { return comparing_; }
    const std::optional<EngineComparisonResult>& comparisonResult() const { return comparisonResult_; }
    const QString& comparisonStatus() const { return comparisonStatus_; }
    const QList<BenchmarkResult>& historyRows() const { return historyRows_; }
    bool historyLoaded() const { return historyLoaded_; }
    const QString& engineFilter() const { return engineFilter_; }
    bool sortByWer() const { return sortByWer_; }
    const QSet<qint64>& expandedRowIds() const { return expandedRowIds_; }
    // The history rows the card shows: filtered, then sorted when asked.
    QList<BenchmarkResult> shownHistoryRows() const;
    // The mean WER of the shown rows; 0 when none.
    double shownMeanWer() const;

    const Services& services() const { return services_; }
    AutoTuneCard* autoTuneCard() const { return autoTune_; }
    QPlainTextEdit* referenceField() const { return reference_; }
    QPushButton* loadAudioButton() const { return loadAudio_; }
    QPushButton* readAloudButton() const { return readAloud_; }
    QLabel* readAloudStatus() const { return readStatus_; }
    QLabel* liveTextLabel() const { return liveText_; }
    QPushButton* compareButton() const { return compare_; }
    QPushButton* comparisonFileButton() const { return comparisonFile_; }
    QWidget* resultArea() const { return resultSlot_; }
    QWidget* comparisonCard() const { return comparisonSlot_; }
    QWidget* historyCard() const { return historySlot_; }

    // The live text as shown: the first 60 characters and "..." when longer.
    static QString liveTextShown(const QString& text);
    // The message bar of the page's frame (4 s), and the debug print.
    void showMessage(const QString& text, qint64 ms = 4000);
    static void debug(const QString& line);
    // Takes every item out of the layout; its widgets leave the tree now
    // and are deleted later.
    static void clearLayout(QLayout* layout);

Q_SIGNALS:
    // After every rebuild of the cards (for tests and the benchmark).
    void refreshed();

private:
    void build();
    void onOrchestratorChanged();
    void onReferenceChanged();
    void refreshReference();
    void refreshReadAloud();
    void refreshResult();
    void refreshComparison();
    void refreshComparisonButton();
    void refreshHistory();
    QWidget* card(QWidget* slot);
    static void clear(QWidget* slot);
    std::optional<QString> pick();

    Services services_;
    UiClock* clock_;

    std::optional<TranscriptMetrics> lastMetrics_;
    std::optional<BenchmarkResult> lastResult_;
    std::optional<ErrorAnalysis> lastAnalysis_;
    bool evaluating_ = false;
    std::optional<QString> comparisonFilePath_;
    std::optional<QString> comparisonFileName_;
    QList<SttEngineType> selectedEngines_;  // in ticking order
    bool comparing_ = false;
    std::optional<EngineComparisonResult> comparisonResult_;
    QString comparisonStatus_;
    QList<BenchmarkResult> historyRows_;
    bool historyLoaded_ = false;
    QString engineFilter_ = QStringLiteral("Все");
    bool sortByWer_ = false;
    QSet<qint64> expandedRowIds_;
    bool transcribingFile_ = false;
    std::optional<double> fileProgress_;

    QPlainTextEdit* reference_ = nullptr;
    QPushButton* loadAudio_ = nullptr;
    QWidget* fileProgressBox_ = nullptr;
    QProgressBar* fileBar_ = nullptr;
    QLabel* fileLine_ = nullptr;
    QWidget* readSlot_ = nullptr;
    QPushButton* readAloud_ = nullptr;
    QLabel* readStatus_ = nullptr;
    QLabel* liveText_ = nullptr;
    QWidget* resultSlot_ = nullptr;
    QWidget* comparisonSlot_ = nullptr;
    QPushButton* compare_ = nullptr;
    QPushButton* comparisonFile_ = nullptr;
    QWidget* historySlot_ = nullptr;
    AutoTuneCard* autoTune_ = nullptr;
    // The read-aloud card's last drawn state, so an orchestrator change
    // that alters nothing shown redraws nothing.
    QString readKey_;
};

}  // namespace varnel
