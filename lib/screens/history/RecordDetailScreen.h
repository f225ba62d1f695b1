#pragma once

#include "screens/NavigationPage.h"
#include "storage/TranscriptionRecord.h"

#include <QLabel>

#include <memory>

class QHBoxLayout;
class QTextEdit;
class QVBoxLayout;

namespace varnel {

class AmbientGlowBackground;
class ExportService;
class HistoryService;
class LlmCoordinator;
class ProgressRing;
class RecordPlaybackService;
class RecordPlayerBar;
class SaveEditsButton;
class UiClock;

// The page of one record that is not a meeting: its mode, time, duration
// and source, its recording, the text to read and edit in place (Save
// stores the trimmed text as the processed text), the raw recognised text
// beside a processed one, and Export, Copy, Format (the local language
// model, when one is loaded) and Delete. It closes with true once Save or
// Format stored new text or the record was deleted, else false. Ctrl+S
// saves; Escape leaves the text field, then the page.
class RecordDetailScreen : public NavigationPage {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<HistoryService> history;
        std::shared_ptr<ExportService> exporter;
        std::shared_ptr<LlmCoordinator> llm;
        std::shared_ptr<RecordPlaybackService> playback;  // none: the registry's
        UiClock* clock = nullptr;
    };

    RecordDetailScreen(TranscriptionRecord record, Services services, QWidget* parent = nullptr);
    ~RecordDetailScreen() override;

    void save();
    void format();
    void copy();
    void exportRecord();
    void deleteRecord();

    const TranscriptionRecord& record() const { return record_; }
    bool isEditing() const { return isEditing_; }
    bool isFormatting() const { return isFormatting_; }
    bool changed() const { return changed_; }
    bool hasUnsavedChanges() const;
    QString storedText() const;
    int wordCount() const;

    QTextEdit* editor() const { return editor_; }
    SaveEditsButton* saveButton() const { return saveButton_; }
    QWidget* formatButton() const { return formatButton_; }
    QWidget* exportButton() const { return exportButton_; }
    QWidget* copyButton() const { return copyButton_; }
    QWidget* deleteButton() const { return deleteButton_; }
    QWidget* rawSection() const { return raw_; }
    QWidget* aiMark() const { return aiMark_; }
    QLabel* durationLabel() const { return duration_; }
    QLabel* timeLabel() const { return time_; }
    QLabel* wordsLabel() const { return words_; }
    // Why a dictation's words were not pasted (refused by the output guard,
    // not recognised); none for any other record.
    QLabel* outcomeLabel() const { return outcome_; }
    RecordPlayerBar* playerBar() const { return player_; }
    AmbientGlowBackground* glow() const { return glow_; }

    // "yyyy-MM-dd_HHmm_<mode><ext>".
    static QString exportFileName(const TranscriptionRecord& record, const QString& extension);

    void requestLeave() override;
    void escapePressed() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildActions();
    void refresh();
    void retranslate();
    void fitEditor();
    void setEditorText(const QString& text);
    void showSnack(const QString& text, qint64 ms);
    QString tr2(const char* english, const char* russian) const;
    bool russian() const;

    TranscriptionRecord record_;
    Services services_;
    UiClock* clock_;
    bool isEditing_ = false;
    bool isFormatting_ = false;
    bool changed_ = false;

    AmbientGlowBackground* glow_;
    QLabel* title_ = nullptr;
    QHBoxLayout* actionsRow_ = nullptr;
    QWidget* exportButton_ = nullptr;
    QWidget* copyButton_ = nullptr;
    QWidget* formatButton_ = nullptr;
    QWidget* deleteButton_ = nullptr;
    QLabel* modeTag_ = nullptr;
    QLabel* outcome_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* duration_ = nullptr;
    QWidget* source_ = nullptr;
    QLabel* sourceName_ = nullptr;
    QLabel* aiMark_ = nullptr;
    QLabel* selfCorrection_ = nullptr;
    RecordPlayerBar* player_ = nullptr;
    QTextEdit* editor_ = nullptr;
    QLabel* words_ = nullptr;
    ProgressRing* spinner_ = nullptr;
    QLabel* formatting_ = nullptr;
    SaveEditsButton* saveButton_ = nullptr;
    QWidget* raw_ = nullptr;
    QLabel* rawText_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace varnel
