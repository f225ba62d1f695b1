/*
 * Shows a text with its spelling errors underlined and turns mouse and keyboard input on it into
 * signals. setContent keeps the errors that can be drawn as marks_, and hit testing, the pointer
 * shape and the keyboard menu all read that list, so what reacts is exactly what is underlined.
 * Mouse events arrive in viewport coordinates while mark rectangles are in widget coordinates, so
 * the handlers convert before they compare. A press on a mark is reported at once, whereas a tap
 * is decided on release from the position the press stored. The widget does not scroll: it fixes
 * its own height to the laid-out text after new content and after each resize.
 */
#include "screens/editor/SpellMarkedText.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/theme/TextStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

namespace varnel {

QFont SpellMarkedText::textFont() {
    QFont f(TextStyle::interfaceFamily());
    f.setPixelSize(36);
    f.setWeight(QFont::ExtraLight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    return f;
}

SpellMarkedText::SpellMarkedText(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("spell-marked-text"));
    setReadOnly(true);
    // setReadOnly picks interaction flags of its own, so these have to be set after it. Keyboard
    // selection gives the read-only text a caret, which the menu key needs to find a marked word.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusPolicy(Qt::StrongFocus);
    setFont(textFont());
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: white; border: none; padding: 0; margin: 0; }"));
    viewport()->setAutoFillBackground(false);
    // Without tracking, moves arrive only while a button is held, and the pointer shape would not
    // follow a plain hover.
    viewport()->setMouseTracking(true);
    document()->setDocumentMargin(0);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

// Rebuilds the document from scratch, so marks_ and the drawn underlines always come from the same
// call. Offsets are used as document positions directly, which works because a line break takes
// one position in the document just as it takes one character in the string.
void SpellMarkedText::setContent(const QString& text, const QList<SpellError>& errors) {
    text_ = text;
    QList<SpellError> sorted = errors;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SpellError& a, const SpellError& b) { return a.offset < b.offset; });
    marks_.clear();
    int cursor = 0;
    for (const SpellError& e : sorted) {
        // cursor is the end of the last mark kept. With errors at 0 (length 5), 3 (length 4) and 6
        // (length 2), the first moves cursor to 5, the second is skipped as 3 < 5, and the third
        // is kept. The stable sort makes the earlier entry of the input win when two share an
        // offset.
        if (e.offset < cursor || e.offset < 0 || e.length <= 0 || e.offset + e.length > text.size()) continue;
        marks_ << e;
        cursor = e.offset + e.length;
    }
    // Replacing the text discards the old content and its underlines, so all formatting has to
    // follow this call.
    setPlainText(text);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setLineHeight(135, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(block);
    QTextCharFormat base;
    base.setForeground(Qt::white);
    all.mergeCharFormat(base);
    for (const SpellError& m : marks_) {
        QTextCursor c(document());
        c.setPosition(m.offset);
        c.setPosition(m.offset + m.length, QTextCursor::KeepAnchor);
        QTextCharFormat mark;
        mark.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        mark.setUnderlineColor(kit::withAlpha(kit::danger(), 0.6));
        // Merging adds only the underline and leaves the white foreground set above in place.
        c.mergeCharFormat(mark);
    }
    fitHeight();
}

// Spans from the caret position before the word to the one after it. The mark must lie within the
// current document, as the entries of marks_ do. cursorRect answers in viewport coordinates, hence
// the final shift into widget coordinates.
QRect SpellMarkedText::markRect(const SpellError& mark) const {
    QTextCursor start(document());
    start.setPosition(mark.offset);
    QTextCursor end(document());
    end.setPosition(mark.offset + mark.length);
    const QRect a = cursorRect(start);
    const QRect b = cursorRect(end);
    const QRect r(QPoint(a.left(), std::min(a.top(), b.top())), QPoint(b.left(), std::max(a.bottom(), b.bottom())));
    return r.translated(viewport()->pos());
}

std::optional<SpellError> SpellMarkedText::markAt(const QPoint& widgetPos) const {
    for (const SpellError& m : marks_) {
        if (markRect(m).contains(widgetPos)) return m;
    }
    return std::nullopt;
}

// Measures on a clone, because setting a text width on the live document would lay out the visible
// text anew. The result is at least one font line high, so an empty text does not collapse the
// widget.
int SpellMarkedText::heightForWidth(int width) const {
    auto* doc = document()->clone();
    doc->setTextWidth(std::max(1, width));
    const int h = static_cast<int>(std::ceil(doc->size().height()));
    delete doc;
    return std::max(h, fontMetrics().height());
}

QSize SpellMarkedText::sizeHint() const { return {400, heightForWidth(width())}; }
QSize SpellMarkedText::minimumSizeHint() const { return {100, heightForWidth(width())}; }

void SpellMarkedText::fitHeight() {
    // The viewport may have no width yet, in which case the widget's own width stands in.
    const int h = heightForWidth(viewport()->width() > 0 ? viewport()->width() : width());
    setFixedHeight(h);
    verticalScrollBar()->setValue(0);
    updateGeometry();
}

void SpellMarkedText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    const int h = heightForWidth(viewport()->width());
    // Fixing the height causes another resize event. The comparison ends that chain, since the
    // same width gives the same height the second time.
    if (h != height()) setFixedHeight(h);
}

void SpellMarkedText::mousePressEvent(QMouseEvent* event) {
    // Cleared for every button, so a release can count as a tap only if its own press stored a
    // position.
    pressAt_.reset();
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = viewport()->mapTo(this, event->position().toPoint());
        if (auto mark = markAt(pos)) {
            // The base class never sees this press, so the caret and the selection stay as they
            // were, and with pressAt_ empty the release does not emit tapped as well.
            event->accept();
            Q_EMIT errorTapped(event->globalPosition().toPoint(), *mark);
            return;
        }
        pressAt_ = event->position().toPoint();
    }
    QTextEdit::mousePressEvent(event);
}

void SpellMarkedText::mouseReleaseEvent(QMouseEvent* event) {
    // The base class goes first so that the selection tested below is the final one.
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !pressAt_) return;
    // Both points are in viewport coordinates. With a drag distance of 10, a shift of (4, 3) sums
    // to 7 and is still a tap, while (6, 5) sums to 11 and is not. The second press of a double
    // click arrives as a different event and stores nothing, so its release has already returned
    // above.
    const bool still = (event->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance();
    pressAt_.reset();
    if (still && !textCursor().hasSelection()) Q_EMIT tapped();
}

void SpellMarkedText::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = viewport()->mapTo(this, event->position().toPoint());
    viewport()->setCursor(markAt(pos) ? Qt::PointingHandCursor : Qt::IBeamCursor);
    QTextEdit::mouseMoveEvent(event);
}

void SpellMarkedText::openKeyboardMenu() {
    const int caret = textCursor().position();
    for (const SpellError& m : marks_) {
        // Both ends count: a word at offset 4 with length 3 answers to caret positions 4 to 7.
        // Where two marks touch, the earlier one wins.
        if (caret >= m.offset && caret <= m.offset + m.length) {
            const QRect r = markRect(m);
            Q_EMIT errorTapped(mapToGlobal(r.bottomLeft()), m);
            return;
        }
    }
    // No mark at the caret: a keyboard event is made up at the caret so that contextMenuEvent
    // opens the standard menu there.
    QContextMenuEvent fallback(QContextMenuEvent::Keyboard, cursorRect().bottomLeft(), mapToGlobal(cursorRect().bottomLeft()));
    contextMenuEvent(&fallback);
}

void SpellMarkedText::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        event->accept();
        openKeyboardMenu();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void SpellMarkedText::contextMenuEvent(QContextMenuEvent* event) {
    // A selection takes precedence over the mark here, so its menu with "Add to dictionary"
    // remains reachable from the keyboard.
    if (event->reason() == QContextMenuEvent::Keyboard && !textCursor().hasSelection()) {
        const int caret = textCursor().position();
        for (const SpellError& m : marks_) {
            if (caret >= m.offset && caret <= m.offset + m.length) {
                Q_EMIT errorTapped(mapToGlobal(markRect(m).bottomLeft()), m);
                return;
            }
        }
    }
    showResultContextMenu(this, createStandardContextMenu(event->pos()), textCursor().selectedText(), event->globalPos(),
                          [this](const QString& s) { Q_EMIT addToDictionaryRequested(s); });
}

void SpellMarkedText::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    // Focus from a click or from code is not reported, only focus gained by Tab or Shift+Tab.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) Q_EMIT focusedFromKeyboard();
}

void showResultContextMenu(QWidget* owner, QMenu* standard, const QString& selection, const QPoint& globalPos,
                           const std::function<void(const QString&)>& onAddToDictionary) {
    // popup returns at once, so the menu cannot be deleted here and has to delete itself on
    // closing.
    standard->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's selected text separates paragraphs with U+2029, which is turned into an ordinary line
    // break before trimming.
    const QString word = QString(selection).replace(QChar::ParagraphSeparator, QLatin1Char('\n')).trimmed();
    if (!word.isEmpty()) {
        standard->addSeparator();
        QAction* add = standard->addAction(KitPainter::text(owner, QStringLiteral("Add to dictionary"), QStringLiteral("В словарь")));
        add->setObjectName(QStringLiteral("add-to-dictionary"));
        // The word is captured by value because the selection may have changed by the time the
        // item is chosen. With owner as the context, the callback does not run once the owner is
        // gone.
        QObject::connect(add, &QAction::triggered, owner, [standard, word, onAddToDictionary] {
            standard->hide();
            onAddToDictionary(word);
        });
    }
    standard->popup(globalPos);
}

}  // namespace varnel
