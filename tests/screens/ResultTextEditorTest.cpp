// The result editor's timing and state on a manual clock with a scripted
// spell check and a real term dictionary: the first check, the debounce
// after leaving the field, outdated results, clearing, corrections and
// what the status row, the chip and the raw block show.
#include "EditorTestSupport.h"
#include "ManualUiClock.h"
#include "screens/editor/FormatChip.h"
#include "screens/editor/ResultTextEditor.h"
#include "screens/editor/SpellMarkedText.h"
#include "support/LogCapture.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Time moves only through clock and spell answers only when a test tells it to, so each order of
// typing, delays and answers can be set exactly. The indices into spell->calls count the requests
// from the start of the test, across all its editors.
class ResultTextEditorTest : public ::testing::Test {
protected:
    // Showing an editor with text already sends the first check, so a test finds it as a new call
    // when this returns. The window is activated because the field could not take the focus
    // otherwise. Texts sent by the format chip are gathered in formatted.
    std::unique_ptr<ResultTextEditor> make(const QString& text, const QString& raw = {}, bool canFormat = false) {
        ResultTextEditor::Inputs in{text, raw, [this](const QString& t) { formatted << t; }, {}, spell, terms.dictionary, canFormat};
        auto editor = std::make_unique<ResultTextEditor>(in, clock);
        editor->resize(800, 400);
        editor->show();
        editor->activateWindow();
        QApplication::processEvents();
        return editor;
    }
    // Leaves the field the way a click elsewhere does.
    void leave(ResultTextEditor& e) {
        e.field()->clearFocus();
        QApplication::processEvents();
    }
    // Types at the end of the field, key by key (any letters).
    static void type(ResultTextEditor& e, const QString& text) {
        e.field()->moveCursor(QTextCursor::End);
        for (const QChar ch : text) {
            // The letter travels as the text of the event with an unknown key code, so Cyrillic
            // needs no key of its own.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(e.field(), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(e.field(), &release);
        }
        QApplication::processEvents();
    }
    void enter(ResultTextEditor& e) {
        // The field is hidden while the marked text is shown, and a hidden widget cannot take the
        // focus.
        e.field()->show();
        e.field()->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
    }

    ManualUiClock clock;
    TermDictionaryOnDisk terms;
    std::shared_ptr<ScriptedSpellCheck> spell = std::make_shared<ScriptedSpellCheck>();
    QStringList formatted;
};

TEST_F(ResultTextEditorTest, ANewEditorChecksAtOnceAndAnUnchangedVisitChecksNothing) {
    // The dictionary is loaded before the editor is made, so that the first check already carries
    // its words to ignore.
    awaitFuture(terms.dictionary->init());
    auto e = make(QStringLiteral("Превед мир"));
    ASSERT_EQ(spell->calls.size(), 1) << "at once, no delay";
    EXPECT_EQ(spell->calls[0].text, QStringLiteral("Превед мир"));
    EXPECT_EQ(spell->calls[0].ignore, terms.dictionary->termWords()) << "the term words are not flagged";
    EXPECT_TRUE(spell->calls[0].ignore.contains(QStringLiteral("Claude")));
    spell->answer(0, marksOf(e->currentText(), {QStringLiteral("Превед")}));
    QApplication::processEvents();
    ASSERT_EQ(e->errors().size(), 1);
    EXPECT_EQ(e->markedText()->marks().size(), 1);

    enter(*e);
    EXPECT_TRUE(e->isEditing());
    EXPECT_TRUE(e->statusLabel()->isVisible());
    leave(*e);
    clock.advanceBy(ResultTextEditor::kBlurDelayMs);
    EXPECT_FALSE(e->isEditing());
    // Far longer than the check delay, so a check that was merely late would show up here.
    clock.advanceBy(5000);
    EXPECT_EQ(spell->calls.size(), 1) << "same text, same term words: no check";
    EXPECT_EQ(e->markedText()->marks().size(), 1) << "the marks stay";
}

// Each limit is tested one millisecond before and at the moment itself. With delays of 250 and 750
// ms the field closes at 250, not at 249, and the check goes out at 1000, not at 999, counted from
// the loss of focus.
TEST_F(ResultTextEditorTest, TypingThenLeavingRunsOneCheck750msAfterTheFieldsReturn) {
    auto e = make(QStringLiteral("один"));
    spell->answer(0, {});
    enter(*e);
    for (const char* piece : {" два", " три", " превед"}) {
        type(*e, QString::fromUtf8(piece));
        clock.advanceBy(100);
    }
    EXPECT_EQ(spell->calls.size(), 1) << "typing starts no check";
    const qint64 left = clock.nowMs();
    leave(*e);
    clock.advanceTo(left + ResultTextEditor::kBlurDelayMs - 1);
    EXPECT_TRUE(e->isEditing());
    clock.advanceTo(left + ResultTextEditor::kBlurDelayMs);
    EXPECT_FALSE(e->isEditing()) << "back to the marked text 250 ms after the focus left";
    clock.advanceTo(left + ResultTextEditor::kBlurDelayMs + ResultTextEditor::kCheckDelayMs - 1);
    EXPECT_EQ(spell->calls.size(), 1);
    clock.advanceTo(left + ResultTextEditor::kBlurDelayMs + ResultTextEditor::kCheckDelayMs);
    ASSERT_EQ(spell->calls.size(), 2);
    EXPECT_EQ(spell->calls[1].text, QStringLiteral("один два три превед"));
    clock.advanceBy(10000);
    EXPECT_EQ(spell->calls.size(), 2) << "one check";

    // Back into the field before the 250 ms are out: it stays the field.
    enter(*e);
    leave(*e);
    clock.advanceBy(100);
    enter(*e);
    clock.advanceBy(1000);
    EXPECT_TRUE(e->isEditing());
}

// A result is used only if it belongs to the newest request and the text is still the one that was
// checked. Each condition is broken in turn, and the marks from before must stay.
TEST_F(ResultTextEditorTest, AnOutdatedResultChangesNothing) {
    auto e = make(QStringLiteral("первый превед"));
    // A newer request: the first answer comes after it.
    e->setInputs(QStringLiteral("второй превед"), {}, false);
    clock.advanceBy(ResultTextEditor::kCheckDelayMs);
    ASSERT_EQ(spell->calls.size(), 2);
    // Answered out of order: request 1 has already been sent, so this answer is late although its
    // own text was checked correctly.
    spell->answer(0, marksOf(QStringLiteral("первый превед"), {QStringLiteral("первый")}));
    QApplication::processEvents();
    EXPECT_TRUE(e->errors().isEmpty()) << "an outdated generation";
    spell->answer(1, marksOf(e->currentText(), {QStringLiteral("превед")}));
    QApplication::processEvents();
    ASSERT_EQ(e->errors().size(), 1);

    // The text changed under a running check.
    e->setInputs(QStringLiteral("третий превед"), {}, false);
    clock.advanceBy(ResultTextEditor::kCheckDelayMs);
    ASSERT_EQ(spell->calls.size(), 3);
    enter(*e);
    type(*e, QStringLiteral("!"));
    // This is the newest request, so its number alone would let it pass; only the added
    // exclamation mark makes it outdated. The one error left is that of answer 1.
    spell->answer(2, marksOf(QStringLiteral("третий превед"), {QStringLiteral("третий")}));
    QApplication::processEvents();
    EXPECT_EQ(e->errors().size(), 1);
    EXPECT_EQ(e->errors()[0].word, QStringLiteral("превед")) << "the text is no longer the checked one";
    // While the user edits, a new text from the creator leaves the edit.
    e->setInputs(QStringLiteral("четвёртый"), {}, false);
    EXPECT_TRUE(e->currentText().endsWith(QLatin1Char('!')));
    // A result after the editor went is ignored.
    leave(*e);
    clock.advanceBy(ResultTextEditor::kBlurDelayMs + ResultTextEditor::kCheckDelayMs);
    ASSERT_EQ(spell->calls.size(), 4);
    // The fourth check is still open when the editor goes. Its answer must reach nothing; the test
    // has only to get past it without a crash.
    e.reset();
    spell->answer(3, marksOf(QStringLiteral("x"), {QStringLiteral("x")}));
    QApplication::processEvents();
}

TEST_F(ResultTextEditorTest, ClearingTheTextRemovesTheMarksWithoutACheck) {
    auto e = make(QStringLiteral("превед превед"));
    spell->answer(0, marksOf(e->currentText(), {QStringLiteral("превед")}));
    QApplication::processEvents();
    // The same word twice gives two errors, one for each place.
    ASSERT_EQ(e->errors().size(), 2);
    EXPECT_TRUE(e->findChild<QLabel*>(QStringLiteral("result-error-count"))->isVisible());
    enter(*e);
    e->field()->selectAll();
    QTest::keyClick(e->field(), Qt::Key_Delete);
    leave(*e);
    // The end of editing is enough to drop the marks; the check delay need not pass, as nothing is
    // sent for an empty text.
    clock.advanceBy(ResultTextEditor::kBlurDelayMs);
    EXPECT_TRUE(e->errors().isEmpty()) << "at once";
    EXPECT_TRUE(e->markedText()->marks().isEmpty());
    clock.advanceBy(5000);
    EXPECT_EQ(spell->calls.size(), 1) << "no check of an empty text";
    EXPECT_EQ(e->wordCountLabel()->text(), QStringLiteral("0 words"));
    EXPECT_FALSE(e->findChild<QLabel*>(QStringLiteral("result-error-count"))->isVisible());
}

TEST_F(ResultTextEditorTest, StatusRowChipAndRawBlock) {
    struct Case {
        const char* name;
        QString text;
        QString raw;
        bool canFormat;
        QString edited;  // typed at the end while editing (empty: none)
        bool chip;
        bool rawShown;
    };
    // The chip needs both a model and an edit that is more than white space. The raw block needs a
    // raw text that differs from the text; an empty one does not count as different.
    const QList<Case> cases{
        {"nothing edited", QStringLiteral("Текст"), {}, true, {}, false, false},
        {"edited, with a model", QStringLiteral("Текст"), {}, true, QStringLiteral(" ещё"), true, false},
        {"edited, no model", QStringLiteral("Текст"), {}, false, QStringLiteral(" ещё"), false, false},
        {"only white space added", QStringLiteral("Текст"), {}, true, QStringLiteral("   "), false, false},
        {"a raw text that differs", QStringLiteral("Текст."), QStringLiteral("текст"), true, {}, false, true},
        {"a raw text equal to the text", QStringLiteral("текст"), QStringLiteral("текст"), true, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is shared by all cases and would otherwise still hold the text of an earlier
        // click.
        formatted.clear();
        auto e = make(c.text, c.raw, c.canFormat);
        if (!c.edited.isEmpty()) {
            enter(*e);
            type(*e, c.edited);
        }
        EXPECT_EQ(e->formatChip()->isVisible(), c.chip);
        EXPECT_EQ(e->rawBlock()->isVisible(), c.rawShown);
        if (c.chip) {
            QTest::mouseClick(e->formatChip(), Qt::LeftButton);
            // The chip hands over the whole text as edited and trimmed, not just the added part.
            EXPECT_EQ(formatted, QStringList{(c.text + c.edited).trimmed()});
        }
    }
    // The counts in both languages.
    auto e = make(QStringLiteral("раз два  три\nчетыре"));
    // Each editor of the loop has sent a check of its own, so the request of this one is the last
    // and not number 0.
    spell->calls.last().promise->addResult(marksOf(e->currentText(), {QStringLiteral("раз"), QStringLiteral("два")}));
    spell->calls.last().promise->finish();
    QApplication::processEvents();
    auto* errors = e->findChild<QLabel*>(QStringLiteral("result-error-count"));
    EXPECT_EQ(e->wordCountLabel()->text(), QStringLiteral("4 words"));
    EXPECT_EQ(errors->text(), QStringLiteral("2 errors"));
    e->setLocale(QLocale(QLocale::Russian));
    QApplication::processEvents();
    EXPECT_EQ(e->wordCountLabel()->text(), QStringLiteral("4 слова"));
    EXPECT_EQ(errors->text(), QStringLiteral("2 ошибки"));
    enter(*e);
    EXPECT_EQ(e->statusLabel()->text(), QStringLiteral("Редактирование..."));
    EXPECT_FALSE(errors->isVisible()) << "no error count while editing";
    EXPECT_EQ(e->field()->placeholderText(), QStringLiteral("Введите текст..."));
}

// The text has 7 characters. The second mark starts inside the first, which covers 0 to 3; the
// third would end at 13. The last ends exactly at 7 and is drawn, although a rejected mark began
// at the same place.
TEST_F(ResultTextEditorTest, MarksThatDoNotFitAreNotDrawnAndTheEntranceTakes400ms) {
    auto e = make(QStringLiteral("abc def"));
    EXPECT_DOUBLE_EQ(e->entranceProgress(), 0.0);
    spell->answer(0, {{0, 3, QStringLiteral("abc"), {}},
                      {1, 3, QStringLiteral("bcd"), {}},    // overlaps the first
                      {4, 9, QStringLiteral("def"), {}},    // runs past the end
                      {4, 3, QStringLiteral("def"), {}}});
    QApplication::processEvents();
    ASSERT_EQ(e->markedText()->marks().size(), 2);
    EXPECT_EQ(e->markedText()->marks()[0].offset, 0);
    EXPECT_EQ(e->markedText()->marks()[1].offset, 4);
    // At half the time only a value between the ends is required, so the shape of the curve is
    // left open. At 400 ms it must be exactly 1.
    clock.advanceBy(200);
    EXPECT_GT(e->entranceProgress(), 0.0);
    EXPECT_LT(e->entranceProgress(), 1.0);
    clock.advanceBy(200);
    EXPECT_DOUBLE_EQ(e->entranceProgress(), 1.0);
}

}  // namespace
