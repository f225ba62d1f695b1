#pragma once

#include "screens/Timeline.h"
#include "screens/UiClock.h"
#include "storage/SpellError.h"

#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QPlainTextEdit;
class QTimer;

namespace varnel {

class ControlLifetime;
class FormatChip;
class SpellCheckService;
class SpellMarkedText;
class TermDictionary;

// The text of the last dictation in large type, correctable in place. At
// rest the spell check's words carry wave underlines; a click on one opens
// its menu (suggestions, "Ignore", a spelling of one's own that also
// teaches the term dictionary), a click elsewhere (or Tab) switches to a
// plain editing field, and leaving the field (Tab, Escape, a click
// elsewhere) switches back 250 ms later and checks the text again 750 ms
// after that. A check runs at once for a new editor; a check whose request
// is outdated or whose text changed meanwhile is dropped, and marks are
// drawn only on the text they were found in. Below the text: the word
// count, the number of errors or "Editing...", and the "Format" chip for an
// edited text when a language model is configured; under a formatted text,
// the raw recognised text. Enters sliding up 5 % and fading in over 400 ms.
class ResultTextEditor : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString text;
        QString rawText;
        // Formats a text with the language model.
        std::function<void(const QString&)> onFormat;
        // Told of a text a spelling correction changed; it needs no model.
        std::function<void(const QString&)> onCorrected;
        std::shared_ptr<SpellCheckService> spellCheck;
        std::shared_ptr<TermDictionary> dictionary;
        bool canFormat = false;
    };
    static constexpr int kMaxWidth = 860;
    static constexpr int kCheckDelayMs = 750;
    static constexpr int kBlurDelayMs = 250;
    static constexpr int kEntranceMs = 400;

    explicit ResultTextEditor(Inputs inputs, UiClock& clock = UiClock::system(), QWidget* parent = nullptr);
    ~ResultTextEditor() override;

    // The creator's new inputs; a new text replaces the shown one unless the
    // user is editing.
    void setInputs(const QString& text, const QString& rawText, bool canFormat);

    bool isEditing() const { return editing_; }
    QString currentText() const;
    const QList<SpellError>& errors() const { return errors_; }
    int generation() const { return generation_; }
    bool isCheckPending() const { return checkPending_; }
    SpellMarkedText* markedText() const { return view_; }
    QPlainTextEdit* field() const { return field_; }
    FormatChip* formatChip() const { return chip_; }
    QWidget* rawBlock() const { return rawBlock_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* wordCountLabel() const { return words_; }
    // 0 at creation .. 1 when the entrance is over.
    double entranceProgress() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleSpellCheck(bool immediate = false);
    void startSpellCheck();
    void runSpellCheck(const QString& text, int generation, const QSet<QString>& terms);
    void enterEdit(std::optional<int> caret = std::nullopt);
    void fieldFocusChanged(bool focused);
    void showSpellMenu(const SpellError& error, const QPoint& globalPos);
    void applySuggestion(const SpellError& error, const QString& replacement);
    void addReplacementAndRecheck(const QString& pattern, const QString& replacement);
    void addToDictionaryDialog(const QString& word);
    // The field takes a corrected text; marks outside the replaced words
    // move with it.
    void takeCorrectedText(const QString& newText, const QList<QPair<int, int>>& replaced, int insertedLength);
    void refresh();
    void placeContent();

    Inputs inputs_;
    UiClock& clock_;
    ControlLifetime* lifetime_;
    Timeline appear_;
    QWidget* content_;
    SpellMarkedText* view_;
    QPlainTextEdit* field_;
    QLabel* words_;
    QLabel* errorCount_;
    QLabel* status_;
    FormatChip* chip_;
    QWidget* rawBlock_;
    QLabel* rawCaption_;
    QLabel* rawText_;
    QGraphicsOpacityEffect* fade_;
    QTimer* frames_;

    bool editing_ = false;
    bool focusViewAfterLeaving_ = false;
    int checkToken_ = 0;
    bool checkPending_ = false;
    int blurToken_ = 0;
    int generation_ = 0;
    std::optional<QString> lastCheckedText_;
    std::optional<QSet<QString>> lastCheckedTerms_;
    QList<SpellError> errors_;
    // The text errors_ point into.
    QString marksText_;
};

}  // namespace varnel
