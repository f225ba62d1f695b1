#pragma once

#include "audio/AudioMetricsV3.h"
#include "core/enums/Enums.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;

namespace varnel {

class AudioQualityChip;
class AudioQualityWindow;
class FileTranscriptionProgressCard;
class LiveTranscriptText;
class LlmCoordinator;
class ResultTextEditor;
class SpellCheckService;
class TermDictionary;
class TranscriptionOrchestrator;
class UiClock;
class VisualizerStyleController;
class VisualizerView;

// What the dictation panel shows, read from the orchestrator and the
// language-model coordinator at each build of the home screen.
struct DictationPanelState {
    bool transcribingFile = false;
    bool fileNameKnown = false;
    bool llmProcessing = false;
    ProcessingMode mode = ProcessingMode::dictation;
    // The display text is not empty and nothing records.
    bool hasResult = false;
    bool recording = false;
    bool realtimeEngine = false;
    QString finalText;
    QString partialText;    // non-realtime engines' unstable hypothesis
    QString committedText;  // realtime engines' stable part
    QString tailText;       // realtime engines' unstable end
    std::optional<QString> processedText;
    // A language model is configured (its path is set).
    bool canFormat = false;

    static DictationPanelState read(const TranscriptionOrchestrator* orchestrator, const LlmCoordinator* llm,
                                    bool hasResult, bool recording);
    bool operator==(const DictationPanelState&) const = default;
};

// The home screen's centre: one of five faces, chosen in this order — the
// file-transcription card (a file with a known name), "Processing..." (a
// file whose name is not known yet, or the language model working outside
// dictation mode), the result in the result editor, the live text while
// recording, and "Ready". A face that stays is updated in place; metrics
// events reach only the live face's visualizer.
class DictationPanel : public QWidget {
    Q_OBJECT
public:
    enum class Face { fileCard, processing, result, live, ready };

    struct Deps {
        std::shared_ptr<TranscriptionOrchestrator> orchestrator;  // may be null: no file card, no format
        std::shared_ptr<LlmCoordinator> llm;                      // may be null: formatting unavailable
        std::shared_ptr<VisualizerStyleController> styles;
        std::shared_ptr<AudioQualityWindow> quality;  // may be null: no quality chip
        std::shared_ptr<SpellCheckService> spellCheck;
        std::shared_ptr<TermDictionary> terms;
        UiClock* clock = nullptr;
    };

    static constexpr int kResultMaxWidth = 860;
    static constexpr int kLiveMaxWidth = 800;

    DictationPanel(Deps deps, QWidget* parent = nullptr);

    static Face faceFor(const DictationPanelState& state);
    // "n words" / "n слов" (no plural forms), or none where the face shows
    // 16 px of space.
    static std::optional<int> liveWordCount(const DictationPanelState& state);

    void setState(const DictationPanelState& state);
    const DictationPanelState& state() const { return state_; }
    Face face() const { return face_; }
    void setMetrics(const std::optional<AudioMetricsV3>& metrics);

    // The format action of the result editor: the language model's answer
    // becomes the processed text; a disabled or silent model sets the
    // orchestrator's error message instead.
    void formatText(const QString& text);

    // The parts of the shown face (null when the face has none).
    ResultTextEditor* resultEditor() const { return editor_; }
    QLabel* readyLabel() const { return readyLabel_; }
    QLabel* processingLabel() const { return processingLabel_; }
    QLabel* wordCountLabel() const { return wordCount_; }
    QWidget* wordCountSpace() const { return wordSpace_; }
    QScrollArea* liveTextArea() const { return textArea_; }
    QLabel* liveFinalLabel() const { return liveFinal_; }
    LiveTranscriptText* liveTranscript() const { return liveTranscript_; }
    AudioQualityChip* qualityChip() const { return chip_; }
    VisualizerView* visualizer() const { return visualizer_; }
    FileTranscriptionProgressCard* fileCard() const { return fileCard_; }
    QWidget* faceWidget() const { return faceWidget_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildFace();
    void updateFace();
    void clearFace();
    QWidget* buildProcessing();
    QWidget* buildResult();
    QWidget* buildLive();
    QWidget* buildReady();
    void updateLiveTexts();
    QString text(const char* english, const char* russian) const;

    Deps deps_;
    UiClock* clock_;
    DictationPanelState state_;
    Face face_ = Face::ready;
    bool built_ = false;
    std::optional<AudioMetricsV3> metrics_;
    QWidget* faceWidget_ = nullptr;
    ResultTextEditor* editor_ = nullptr;
    QLabel* readyLabel_ = nullptr;
    QLabel* processingLabel_ = nullptr;
    QLabel* wordCount_ = nullptr;
    QWidget* wordSpace_ = nullptr;
    QScrollArea* textArea_ = nullptr;
    QWidget* textSpacer_ = nullptr;
    QWidget* textColumn_ = nullptr;
    QLabel* liveFinal_ = nullptr;
    LiveTranscriptText* liveTranscript_ = nullptr;
    AudioQualityChip* chip_ = nullptr;
    VisualizerView* visualizer_ = nullptr;
    FileTranscriptionProgressCard* fileCard_ = nullptr;
};

}  // namespace varnel
