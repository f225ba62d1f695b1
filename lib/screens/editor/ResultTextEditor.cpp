/*
 * Shows a recognised text that can be read with spelling marks or edited in place. The hidden or
 * visible edit field always holds the current text; the read view is a copy that refresh() fills
 * while not editing. A tap or keyboard focus leads to enterEdit(), and losing focus leads back
 * after a short delay, which then schedules a spell check. Check results, menu corrections and
 * dictionary additions arrive later, so counters (checkToken_, generation_, blurToken_) let
 * outdated callbacks recognise themselves. Marks are shown just while marksText_ equals the
 * current text.
 */
#include "screens/editor/ResultTextEditor.h"

#include "core/UncaughtErrors.h"
#include "core/l10n/AppLocalizations.h"
#include "screens/CubicCurve.h"
#include "screens/editor/AddToDictionaryDialog.h"
#include "screens/editor/FormatChip.h"
#include "screens/editor/SpellMarkedText.h"
#include "screens/editor/SpellingMenu.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "storage/SpellCheckService.h"
#include "storage/TermDictionary.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace varnel {

namespace {

// Runs of white space count as one gap: " a  b\n" gives 2. Blank text returns early with 0.
int wordCount(const QString& text) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QString t = text.trimmed();
    return t.isEmpty() ? 0 : static_cast<int>(t.split(spaces, Qt::SkipEmptyParts).size());
}

// The block of the raw recognised text: a 2 px line on its left.
class RawBlock : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, 2, height()), kit::white(0.20));
    }
};

QLabel* styledLabel(const QString& objectName, const QString& css, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(objectName);
    l->setStyleSheet(css + QStringLiteral(" background: transparent;"));
    return l;
}

}  // namespace

ResultTextEditor::ResultTextEditor(Inputs inputs, UiClock& clock, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), clock_(clock), lifetime_(new ControlLifetime(this)),
      appear_(clock, kEntranceMs) {
    setObjectName(QStringLiteral("result-text-editor"));
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    view_ = new SpellMarkedText(content_);
    view_->setObjectName(QStringLiteral("result_card_view"));  // the focus of the read view
    column->addWidget(view_);
    field_ = new QPlainTextEdit(content_);
    field_->setObjectName(QStringLiteral("result_card_edit"));  // the focus of the edit field
    field_->setFrameShape(QFrame::NoFrame);
    field_->setTabChangesFocus(true);
    field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field_->setFont(SpellMarkedText::textFont());
    field_->document()->setDocumentMargin(0);
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: white; border: none; padding: 0; }"));
    QPalette fp = field_->palette();
    fp.setColor(QPalette::PlaceholderText, kit::white(0.30));
    fp.setColor(QPalette::Text, Qt::white);
    field_->setPalette(fp);
    field_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Set before textChanged is connected further down: that signal runs refresh(), which uses
    // labels and a chip that do not exist yet here.
    field_->setPlainText(inputs_.text);
    field_->hide();
    field_->installEventFilter(this);
    column->addWidget(field_);

    column->addSpacing(12);
    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(0);
    const QString small = QStringLiteral("font-size: 12px; color: rgba(255, 255, 255, 0.3);");
    words_ = styledLabel(QStringLiteral("result-word-count"), small, content_);
    statusRow->addWidget(words_);
    errorCount_ = styledLabel(QStringLiteral("result-error-count"), QStringLiteral("font-size: 12px; color: rgba(255, 69, 58, 0.6);"), content_);
    errorCount_->setContentsMargins(12, 0, 0, 0);
    statusRow->addWidget(errorCount_);
    status_ = styledLabel(QStringLiteral("result-editing"), small, content_);
    status_->setContentsMargins(16, 0, 0, 0);
    statusRow->addWidget(status_);
    statusRow->addStretch(1);
    // Sends the text as it stands in the field, including edits the owner has not seen.
    chip_ = new FormatChip([this] {
        if (inputs_.onFormat) inputs_.onFormat(currentText().trimmed());
    }, content_);
    chip_->setClock(clock_);
    statusRow->addWidget(chip_);
    column->addLayout(statusRow);

    rawBlock_ = new RawBlock(content_);
    rawBlock_->setObjectName(QStringLiteral("result-raw-block"));
    auto* raw = new QVBoxLayout(rawBlock_);
    raw->setContentsMargins(16, 0, 0, 0);
    raw->setSpacing(10);
    rawCaption_ = styledLabel(QStringLiteral("result-raw-caption"),
                              QStringLiteral("font-size: 10px; font-weight: 500; letter-spacing: 1.2px; color: rgba(255, 255, 255, 0.3);"),
                              rawBlock_);
    rawCaption_->setText(QStringLiteral("RAW TRANSCRIPTION"));
    raw->addWidget(rawCaption_);
    rawText_ = styledLabel(QStringLiteral("result-raw-text"), QStringLiteral("font-size: 13px; color: #9CA3AF;"), rawBlock_);
    rawText_->setWordWrap(true);
    rawText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    raw->addWidget(rawText_);
    column->addSpacing(48);
    column->addWidget(rawBlock_);

    connect(view_, &SpellMarkedText::errorTapped, this, [this](const QPoint& at, const SpellError& e) { showSpellMenu(e, at); });
    // The tap has already set the view's cursor, so its position carries over and editing starts
    // where the user tapped. Focus from the keyboard passes no position and keeps the field's own
    // caret.
    connect(view_, &SpellMarkedText::tapped, this, [this] { enterEdit(view_->textCursor().position()); });
    connect(view_, &SpellMarkedText::focusedFromKeyboard, this, [this] { enterEdit(); });
    connect(view_, &SpellMarkedText::addToDictionaryRequested, this, [this](const QString& w) { addToDictionaryDialog(w); });
    connect(field_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    connect(field_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        showResultContextMenu(field_, field_->createStandardContextMenu(pos), field_->textCursor().selectedText(),
                              field_->mapToGlobal(pos), [this](const QString& w) { addToDictionaryDialog(w); });
    });

    // The content starts invisible, and placeContent() raises the opacity with the entrance. The
    // timer only samples the clock-driven progress, so a late tick skips ahead instead of slowing
    // the entrance, and it stops once the progress reaches 1.
    fade_ = new QGraphicsOpacityEffect(content_);
    fade_->setOpacity(0);
    content_->setGraphicsEffect(fade_);
    frames_ = new QTimer(this);
    frames_->setInterval(16);
    connect(frames_, &QTimer::timeout, this, [this] {
        placeContent();
        if (entranceProgress() >= 1.0) frames_->stop();
    });
    appear_.start();
    frames_->start();

    refresh();
    // The first check skips the delay, as nobody is typing yet.
    scheduleSpellCheck(true);
}

ResultTextEditor::~ResultTextEditor() {
    // Raising the counters turns callbacks that are still waiting into no-ops.
    ++checkToken_;
    ++generation_;  // a check still running is dropped when it finishes
    ++blurToken_;
    // The field is a child and outlives this body; its focus events during teardown must not reach
    // a half-destroyed editor.
    field_->removeEventFilter(this);
}

QString ResultTextEditor::currentText() const { return field_->toPlainText(); }

double ResultTextEditor::entranceProgress() const { return appear_.value(); }

// content_ sits in no layout of this widget, so its geometry is set here, on each frame, resize
// and refresh. It starts 5 % of the height too low and slides up: at a height of 400 the offset
// goes from 20 to 0. Only the position is animated; the size is the full widget from the start.
void ResultTextEditor::placeContent() {
    static const CubicCurve slide(0.16, 1, 0.3, 1);
    static const CubicCurve fade(0, 0, 0.58, 1);
    const double t = appear_.value();
    fade_->setOpacity(fade.transform(t));
    const int dy = static_cast<int>(std::lround(0.05 * height() * (1.0 - slide.transform(t))));
    content_->setGeometry(0, dy, width(), height());
}

QSize ResultTextEditor::sizeHint() const {
    QSize s = content_->sizeHint();
    s.setWidth(std::min(s.width(), kMaxWidth));
    return s;
}

QSize ResultTextEditor::minimumSizeHint() const { return content_->minimumSizeHint(); }

void ResultTextEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeContent();
}

void ResultTextEditor::setInputs(const QString& text, const QString& rawText, bool canFormat) {
    // Compared with the owner's last text and not with the field, so passing the same text again
    // leaves the user's own edits alone. While editing, a new text is stored but does not
    // overwrite what is being typed.
    const QString previous = inputs_.text;
    inputs_.text = text;
    inputs_.rawText = rawText;
    inputs_.canFormat = canFormat;
    if (!editing_ && text != previous) {
        field_->setPlainText(text);
        scheduleSpellCheck();
    }
    // Also needed when the text stays the same, because the raw block and the chip depend on the
    // other two inputs.
    refresh();
}

void ResultTextEditor::scheduleSpellCheck(bool immediate) {
    // Cancels a waiting check: its callback compares the token it captured. Two calls within the
    // delay might hold 5 and 6; the first finds 6 and returns, so one check runs, counted from the
    // last call.
    ++checkToken_;
    checkPending_ = false;
    if (currentText().trimmed().isEmpty()) {
        // Forgetting the last check lets the same text be checked again if it comes back after the
        // field was emptied.
        lastCheckedText_.reset();
        lastCheckedTerms_.reset();
        if (!errors_.isEmpty()) {
            errors_.clear();
            refresh();
        }
        return;
    }
    if (immediate) {
        startSpellCheck();
        return;
    }
    checkPending_ = true;
    const int token = checkToken_;
    lifetime_->after(clock_, kCheckDelayMs, [this, token] {
        if (token != checkToken_) return;
        checkPending_ = false;
        startSpellCheck();
    });
}

void ResultTextEditor::startSpellCheck() {
    // The text and the term words as they are when the check starts, so a
    // word the dictionary learnt during the delay counts.
    const QString text = currentText();
    if (text.trimmed().isEmpty()) return;
    const QSet<QString> terms = inputs_.dictionary ? inputs_.dictionary->termWords() : QSet<QString>();
    // A check is repeated if either the text or the term words changed, so a new dictionary word
    // can clear a mark in unchanged text. Both values are recorded when a result is accepted, not
    // when the check starts.
    if (lastCheckedText_ == text && lastCheckedTerms_ == terms) return;
    runSpellCheck(text, ++generation_, terms);
}

void ResultTextEditor::runSpellCheck(const QString& text, int generation, const QSet<QString>& terms) {
    if (!inputs_.spellCheck) return;
    lifetime_->whenDone(inputs_.spellCheck->check(text, terms), [this, text, generation, terms](QList<SpellError> result) {
        // Drops a result overtaken by a newer check, and one whose text has changed since, because
        // its offsets would point at the wrong characters.
        if (generation != generation_ || currentText() != text) return;
        lastCheckedText_ = text;
        lastCheckedTerms_ = terms;
        errors_ = std::move(result);
        // Ties the offsets in errors_ to this exact text; refresh() shows no marks for any other.
        marksText_ = text;
        refresh();
    });
}

// The order matters: refresh() makes the field visible, and only then can it take the focus. The
// FocusIn this causes calls back here through fieldFocusChanged() and returns at the first line,
// as editing_ is already set.
void ResultTextEditor::enterEdit(std::optional<int> caret) {
    if (editing_) return;
    editing_ = true;
    refresh();
    if (caret) {
        QTextCursor c = field_->textCursor();
        // The position comes from the view, so it is clamped to the field's text; a position out
        // of range would be refused by the cursor.
        c.setPosition(std::clamp(*caret, 0, static_cast<int>(currentText().size())));
        field_->setTextCursor(c);
    }
    field_->setFocus(Qt::OtherFocusReason);
}

void ResultTextEditor::fieldFocusChanged(bool focused) {
    if (focused) {
        ++blurToken_;
        enterEdit();
        return;
    }
    // Editing ends only if the focus stays away for the whole delay. Focus that returns in time
    // raises blurToken_, and the waiting callback then does nothing.
    const int token = ++blurToken_;
    lifetime_->after(clock_, kBlurDelayMs, [this, token] {
        if (token != blurToken_ || field_->hasFocus() || !editing_) return;
        editing_ = false;
        refresh();
        // The view takes the focus just after Escape. When the user moved to another widget,
        // taking it would pull them back.
        if (focusViewAfterLeaving_) view_->setFocus(Qt::OtherFocusReason);
        focusViewAfterLeaving_ = false;
        // Typing itself only refreshes, so edited text is checked here, on leaving the field.
        scheduleSpellCheck();
    });
}

// Focus events are observed and passed on, so the field still handles them itself; Escape is
// consumed.
bool ResultTextEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::FocusIn) {
            fieldFocusChanged(true);
        } else if (event->type() == QEvent::FocusOut) {
            fieldFocusChanged(false);
        } else if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Accepting a ShortcutOverride makes Qt deliver the key as a normal KeyPress instead
            // of firing a shortcut; the branch below then handles it.
            event->accept();  // Escape leaves the field, not the page
            return true;
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Read when the blur delay started by clearFocus() runs out.
            focusViewAfterLeaving_ = true;
            field_->clearFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ResultTextEditor::showSpellMenu(const SpellError& error, const QPoint& globalPos) {
    // The guard ties the callback to this editor's lifetime, as the menu answers later. The error
    // is captured by value because errors_ may have been replaced by then.
    auto* menu = new SpellingMenu(error, lifetime_->guard([this, error](const SpellingMenu::Choice& choice) {
        switch (choice.kind) {
            case SpellingMenu::Kind::dismissed:
                return;
            case SpellingMenu::Kind::ignore:
                // Ignoring stores the word as its own replacement and leaves the text as it is.
                addReplacementAndRecheck(error.word, error.word);
                return;
            case SpellingMenu::Kind::custom:
                if (choice.text.isEmpty()) return;
                applySuggestion(error, choice.text);
                addReplacementAndRecheck(error.word, choice.text);
                return;
            case SpellingMenu::Kind::suggestion:
                // A picked suggestion corrects this one place and, unlike a custom spelling, adds
                // nothing to the dictionary.
                applySuggestion(error, choice.text);
                return;
        }
    }), this);
    menu->popup(globalPos);
}

void ResultTextEditor::applySuggestion(const SpellError& error, const QString& replacement) {
    const QString text = currentText();
    // The occurrence that was clicked, while it still stands there; else
    // the first one.
    int at = text.mid(error.offset, error.word.size()) == error.word ? error.offset : static_cast<int>(text.indexOf(error.word));
    if (at < 0) return;
    QString newText = text;
    newText.replace(at, error.word.size(), replacement);
    if (newText == text) return;
    // The field takes the new text before the owner hears of it, so an owner that answers with
    // setInputs() meets an editor already up to date.
    takeCorrectedText(newText, {{at, static_cast<int>(error.word.size())}}, static_cast<int>(replacement.size()));
    if (inputs_.onCorrected) inputs_.onCorrected(newText);
    scheduleSpellCheck();
}

void ResultTextEditor::addReplacementAndRecheck(const QString& pattern, const QString& replacement) {
    scheduleSpellCheck();
    if (!inputs_.dictionary) return;
    // Checked again once the dictionary has reloaded, however long that takes.
    QFuture<void> added = inputs_.dictionary->add(pattern, replacement);
    UncaughtErrors::detach(added);
    // This call restarts the delay if the first check is still waiting. If that one has already
    // run, the changed term words make startSpellCheck() check the same text again.
    lifetime_->whenDone(added, [this] { scheduleSpellCheck(); });
}

// Order: dialog, dictionary, then text. The text is read only after the word has been added, so
// edits made in the meantime are kept. Every occurrence is replaced, also inside longer words.
void ResultTextEditor::addToDictionaryDialog(const QString& word) {
    lifetime_->whenDone(AddToDictionaryDialog::show(this, word), [this, word](QVariant result) {
        const QString replacement = result.toString();
        if (!result.isValid() || replacement.isEmpty() || !inputs_.dictionary) return;
        QFuture<void> added = inputs_.dictionary->add(word, replacement);
        UncaughtErrors::detach(added);
        lifetime_->whenDone(added, [this, word, replacement] {
            const QString text = currentText();
            QList<QPair<int, int>> replaced;
            // Steps past each match as QString::replace does, so the list and the replaced text
            // agree: "aa" in "aaa" is found once, at 0. The positions refer to the old text.
            for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + word.size())) {
                replaced << qMakePair(static_cast<int>(at), static_cast<int>(word.size()));
            }
            QString newText = text;
            newText.replace(word, replacement);
            if (newText != text) {
                takeCorrectedText(newText, replaced, static_cast<int>(replacement.size()));
                if (inputs_.onCorrected) inputs_.onCorrected(newText);
            }
            scheduleSpellCheck();
        });
    });
}

// Keeps the remaining marks visible until the next check. With 4 characters at 10 replaced by 6, a
// mark at 10 is dropped, one at 20 moves to 22 and one at 0 stays. Marks made for some other text
// are left untouched and stay hidden.
void ResultTextEditor::takeCorrectedText(const QString& newText, const QList<QPair<int, int>>& replaced, int insertedLength) {
    if (marksText_ == currentText()) {
        QList<SpellError> moved;
        for (SpellError e : errors_) {
            int shift = 0;
            bool hit = false;
            for (const auto& [at, length] : replaced) {
                // Half-open ranges overlap; touching ends do not count. Shifts are summed and
                // applied after the loop, since e.offset must stay in old-text positions for each
                // comparison.
                if (e.offset < at + length && at < e.offset + e.length) hit = true;
                if (at + length <= e.offset) shift += insertedLength - length;
            }
            if (hit) continue;
            e.offset += shift;
            moved << e;
        }
        errors_ = moved;
        marksText_ = newText;
    }
    // Comes last: it fires textChanged and so refresh(), which needs the moved marks and
    // marksText_ in place to draw them.
    field_->setPlainText(newText);
}

// Brings every widget in line with the text, the mode and the inputs. It runs on each keystroke
// and must not change the field's text, or textChanged would call it again.
void ResultTextEditor::refresh() {
    const QString text = currentText();
    const auto tr = [this](const QString& en, const QString& ru) { return KitPainter::text(this, en, ru); };
    const bool russian = KitPainter::isRussian(this);
    const QList<SpellError> marks = marksText_ == text ? errors_ : QList<SpellError>();
    if (!editing_) view_->setContent(text, marks);
    view_->setVisible(!editing_);
    field_->setVisible(editing_);
    if (editing_) {
        int h = 0;
        // A QPlainTextEdit document reports its height in lines, not pixels, so the pixel heights
        // of the blocks are added up. Scroll bars are off, so the field has to be as tall as its
        // text. The minimum is one line of the font, and the 4 extra pixels cover the fractions
        // cut off per block.
        for (QTextBlock b = field_->document()->begin(); b.isValid(); b = b.next()) h += static_cast<int>(field_->document()->documentLayout()->blockBoundingRect(b).height());
        field_->setFixedHeight(std::max(h, field_->fontMetrics().height()) + 4);
    }
    field_->setPlaceholderText(tr(QStringLiteral("Enter text..."), QStringLiteral("Введите текст...")));
    words_->setText(AppLocalizations::forLocale(russian ? QStringLiteral("ru") : QStringLiteral("en")).wordCount(wordCount(text)));
    errorCount_->setVisible(!editing_ && !marks.isEmpty());
    errorCount_->setText(AppLocalizations::forLocale(russian ? QStringLiteral("ru") : QStringLiteral("en")).errorCount(static_cast<int>(marks.size())));
    status_->setVisible(editing_);
    status_->setText(tr(QStringLiteral("Editing..."), QStringLiteral("Редактирование...")));
    const QString trimmed = text.trimmed();
    // Offered once the text differs from the owner's in more than outer white space.
    chip_->setVisible(!trimmed.isEmpty() && trimmed != inputs_.text.trimmed() && inputs_.canFormat);
    rawBlock_->setVisible(!inputs_.rawText.isEmpty() && inputs_.rawText != inputs_.text);
    rawText_->setText(inputs_.rawText);
    // Recomputes the column now, so that sizeHint() already reflects the widgets just shown or
    // hidden when the parent asks for it.
    content_->layout()->activate();
    updateGeometry();
    placeContent();
}

void ResultTextEditor::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
