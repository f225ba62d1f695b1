// The result editor and the term dictionary editor in real windows on the
// screens' desktop, with the real hunspell and a real term dictionary on a
// temporary database: pictures in English and Russian
// (build/artifacts/screens/), where the wave underlines fall, the spelling
// menu from the mouse and from the keyboard (xdotool), and the term panel's
// summary, additions and deletions, also inside the settings screen.
#include "EditorTestSupport.h"
#include "ScreensDesktop.h"
#include "core/UncaughtErrors.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "screens/AppShell.h"
#include "screens/NavigationAdapter.h"
#include "screens/NavigationPage.h"
#include "screens/settings/AdvancedSettingsTab.h"
#include "screens/settings/SettingsOptionRow.h"
#include "screens/settings/SettingsScreen.h"
#include "screens/editor/AddTermForm.h"
#include "screens/editor/ResultTextEditor.h"
#include "screens/editor/SpellMarkedText.h"
#include "screens/editor/SpellingMenu.h"
#include "screens/editor/TermDictionaryEditor.h"
#include "screens/editor/TermDictionarySummary.h"
#include "screens/editor/TermRow.h"
#include "screens/kit/DsSwitch.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The wave's red (#FF453A at 60 % over black) and nothing of the white text.
bool isMarkRed(QRgb p) { return qRed(p) > 100 && qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60; }

// The application frame in a real window with one page pushed on it.
class EditorDesktop : public ::testing::Test {
protected:
    // Wraps the widget in a page with margins, since the navigator is given pages. The stretch
    // below keeps the content at the top instead of spreading it over the window.
    void show(QWidget* content) {
        auto* holder = new NavigationPage;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(48, 48, 48, 48);
        column->addWidget(content);
        column->addStretch();
        showPage(holder);
    }
    // A page of its own, as the navigator shows it in the program.
    void showPage(NavigationPage* shown) {
        shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, nullptr, nullptr, nullptr});
        shell->resize(1100, 760);
        shell->show();
        // The window has to be on the screen before it can be activated or grabbed.
        ASSERT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        page = shown;
        NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), page);
        window = QString::number(shell->winId());
        ASSERT_EQ(xdo({"windowactivate", "--sync", window.toStdString()}), 0);
        // xdotool's keys go to the active window. Qt learns of the activation through an event of
        // its own, so the tool's success is not enough and Qt's view is awaited too.
        ASSERT_TRUE(pumpUntil([&] { return shell->isActiveWindow(); }));
        settleFor(300);
    }
    // Runs before the fixture's members are destroyed. The editors hold callbacks into lists of
    // the derived fixture, and those lists would otherwise go before the shell, which is a base
    // class member.
    void TearDown() override { shell.reset(); }

    int xdo(const std::vector<std::string>& args) { return screensDesktop().xdotool(args); }
    int key(const char* name) { return xdo({"key", name}); }
    // Takes screen coordinates. The exit codes are dropped, so a click that failed shows up only
    // when the caller waits for its effect.
    void clickAt(QPoint global) {
        xdo({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
        // Gives the window time to handle the pointer's arrival before the button goes down.
        settleFor(50);
        xdo({"click", "1"});
    }
    QImage windowPicture() {
        settleFor(100);
        return shell->screen()->grabWindow(shell->winId()).toImage();
    }
    // Window 0 stands for the whole screen. Pictures of a menu need it, because a popup is a
    // window of its own beside the shell.
    QImage screenPicture() {
        settleFor(100);
        return shell->screen()->grabWindow(0).toImage();
    }
    // Polls for up to five seconds until the active popup is a visible spelling menu. The result
    // is null when no popup is open or it is of another kind, so callers check it before use.
    SpellingMenu* openMenu() {
        SpellingMenu* menu = nullptr;
        pumpUntil([&] {
            menu = QApplication::activePopupWidget() ? qobject_cast<SpellingMenu*>(QApplication::activePopupWidget()) : nullptr;
            return menu && menu->isVisible();
        }, 5000);
        return menu;
    }

    // Declared before the shell, so the database and its sandbox outlive the window that uses
    // them.
    TermDictionaryOnDisk terms;
    std::unique_ptr<AppShell> shell;
    NavigationPage* page = nullptr;
    QString window;
};

class ResultEditorDesktop : public EditorDesktop {
protected:
    // Waits for the dictionary's default terms before the editor exists, so its first check
    // already runs with them. Both callbacks write into the fixture's lists, which must therefore
    // outlive the editor.
    ResultTextEditor* editorWith(const QString& text, const QString& raw = {}) {
        awaitFuture(terms.dictionary->init());
        ResultTextEditor::Inputs in{text, raw, [this](const QString& t) { formatted << t; }, [this](const QString& t) { corrected << t; },
                                    spell, terms.dictionary, true};
        editor = new ResultTextEditor(in);
        show(editor);
        return editor;
    }
    // Wants exactly this number of marks, not at least. It also serves to wait for marks to
    // vanish, with a count of 0.
    bool waitForMarks(int count) {
        return pumpUntil([&] { return editor->markedText()->marks().size() == count; }, 10000);
    }
    // Finds the nth occurrence of a word, counted from 0. The counter goes down only on a matching
    // word, because && stops earlier otherwise: with nth = 1 the first match is passed over and
    // the second returned. The pointer leads into the list of marks, so use it before anything
    // changes them.
    const SpellError* mark(const QString& word, int nth = 0) {
        for (const SpellError& e : editor->markedText()->marks()) {
            if (e.word == word && nth-- == 0) return &e;
        }
        return nullptr;
    }
    // markRect is in the text widget's own coordinates, while clickAt wants those of the screen.
    QPoint centreOf(const SpellError& e) {
        return editor->markedText()->mapToGlobal(editor->markedText()->markRect(e).center());
    }

    std::shared_ptr<SpellCheckService> spell = std::make_shared<SpellCheckService>();
    ResultTextEditor* editor = nullptr;
    // These two record what the editor reports through its callbacks. Comparing them shows which
    // callback a step used, how often, and with what text.
    QStringList formatted;
    QStringList corrected;
};

// Counts red pixels in a picture of the real window, so it checks what is painted and not just the
// list of marks. The second line of the text has no errors and so must stay free of red.
TEST_F(ResultEditorDesktop, WavesLieOnlyUnderTheMarkedWordsInEnglishAndRussian) {
    editorWith(QStringLiteral("Превед мир, клод пишет код.\nВторая строка без ошибок"), QStringLiteral("превед мир клод пишет код"));
    ASSERT_TRUE(waitForMarks(2)) << "Превед and клод";
    settleFor(500);  // the entrance is over
    const QImage english = windowPicture();
    ASSERT_TRUE(english.save(screensArtifactsDir() + QStringLiteral("/result-editor-en.png")));
    QList<QRect> marks;
    for (const SpellError& e : editor->markedText()->marks()) {
        const QRect r = editor->markedText()->markRect(e);
        // Moves the mark into the shell's coordinates and widens it by one pixel on either side
        // and four below, so the wave's lower edge still counts as inside. A mark over x 10 to 59
        // and y 20 to 37 becomes x 9 to 60 and y 20 to 41.
        marks << QRect(editor->markedText()->mapTo(shell.get(), r.topLeft()), r.size()).adjusted(-1, 0, 1, 4);
    }
    // A separate count for each mark, so that a missing wave cannot hide behind a strong one
    // elsewhere.
    QList<int> inside(marks.size(), 0);
    int outside = 0;
    // The text's own area (the error count below it is red too).
    const QRect area(editor->markedText()->mapTo(shell.get(), QPoint(0, 0)), editor->markedText()->size());
    // QRect's bottom() and right() are the last row and column inside, hence <=. Widget
    // coordinates index the picture directly, which presumes a device pixel ratio of 1.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!isMarkRed(english.pixel(x, y))) continue;
            bool in = false;
            for (int i = 0; i < marks.size(); ++i) {
                if (marks[i].contains(x, y)) {
                    ++inside[i];
                    in = true;
                }
            }
            if (!in) ++outside;
        }
    }
    // More than ten pixels are asked for, so a few stray red ones do not pass for a wave.
    for (int i = 0; i < marks.size(); ++i) EXPECT_GT(inside[i], 10) << "a wave under mark " << i;
    EXPECT_EQ(outside, 0) << "red pixels outside the marked words";
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("result-error-count"))->text(), QStringLiteral("2 errors"));
    EXPECT_TRUE(editor->rawBlock()->isVisible());

    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(200);
    const QImage russian = windowPicture();
    ASSERT_TRUE(russian.save(screensArtifactsDir() + QStringLiteral("/result-editor-ru.png")));
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("result-error-count"))->text(), QStringLiteral("2 ошибки"));
    // Five words in the first line and four in the second make nine. Russian uses a different
    // plural here than after 2, so the two labels cover two plural forms.
    EXPECT_EQ(editor->wordCountLabel()->text(), QStringLiteral("9 слов"));
    EXPECT_NE(english, russian);
}

// Ignore works through the term dictionary: the word is stored with itself as its replacement, and
// the next check then leaves it alone. The text and the correction callback must stay untouched.
TEST_F(ResultEditorDesktop, AClickOpensTheMenuAndIgnoreTeachesTheDictionary) {
    editorWith(QStringLiteral("Сегодня клод ответил"));
    ASSERT_TRUE(waitForMarks(1));
    const SpellError* klod = mark(QStringLiteral("клод"));
    ASSERT_NE(klod, nullptr);
    ASSERT_EQ(klod->suggestions.size(), 7) << "hunspell offers nine, the check keeps seven";
    clickAt(centreOf(*klod));
    SpellingMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    // The check keeps seven suggestions but the menu offers five of them, so the two limits are
    // tested apart.
    EXPECT_EQ(menu->suggestionActions().size(), 5);
    EXPECT_EQ(menu->suggestionActions()[0]->text(), klod->suggestions[0]);
    EXPECT_EQ(menu->ignoreAction()->text(), QStringLiteral("Ignore"));
    EXPECT_EQ(menu->field()->placeholderText(), QStringLiteral("Add to dictionary..."));
    EXPECT_EQ(menu->findChild<QLabel*>(QStringLiteral("spelling-menu-word"))->text(), QStringLiteral("«клод»"));
    ASSERT_TRUE(screenPicture().save(screensArtifactsDir() + QStringLiteral("/spelling-menu-en.png")));
    // actionGeometry is relative to the menu, so the point has to be mapped to the screen before
    // the click.
    clickAt(menu->mapToGlobal(menu->actionGeometry(menu->ignoreAction()).center()));
    // The entry is added in the background after the click, so the dictionary is asked again until
    // it shows up.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& e : terms.dictionary->entries()) {
            if (e.pattern == QStringLiteral("клод") && e.replacement == QStringLiteral("клод")) return true;
        }
        return false;
    }, 5000)) << "the word mapped to itself";
    EXPECT_TRUE(waitForMarks(0)) << "no longer flagged after the re-check";
    EXPECT_EQ(editor->currentText(), QStringLiteral("Сегодня клод ответил"));
    EXPECT_TRUE(corrected.isEmpty()) << "Ignore changes no text";
}

// The same misspelling stands twice, so a replacement that searched for the word instead of using
// the clicked mark's offset would change the first one and fail.
TEST_F(ResultEditorDesktop, ASuggestionOnTheSecondOccurrenceFixesThatOne) {
    editorWith(QStringLiteral("превед и ещё раз превед"));
    ASSERT_TRUE(waitForMarks(2));
    const SpellError* second = mark(QStringLiteral("превед"), 1);
    ASSERT_NE(second, nullptr);
    // "превед и ещё раз " has 6 + 1 + 1 + 1 + 3 + 1 + 3 + 1 = 17 characters, so the second
    // occurrence starts at 17.
    ASSERT_EQ(second->offset, 17);
    clickAt(centreOf(*second));
    SpellingMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->suggestionActions().isEmpty());
    // Read before the click, because choosing an action closes the menu.
    const QString suggestion = menu->suggestionActions()[0]->text();
    clickAt(menu->mapToGlobal(menu->actionGeometry(menu->suggestionActions()[0]).center()));
    // Waits for any change and not for the expected text. A wrong replacement then fails at the
    // next check, which prints both texts, instead of running into the timeout.
    ASSERT_TRUE(pumpUntil([&] { return editor->currentText() != QStringLiteral("превед и ещё раз превед"); }, 5000));
    EXPECT_EQ(editor->currentText(), QStringLiteral("превед и ещё раз ") + suggestion) << "the clicked one changed";
    // One correction gives exactly one report, and it carries the whole new text, not just the
    // word.
    EXPECT_EQ(corrected, QStringList{editor->currentText()});
    EXPECT_TRUE(formatted.isEmpty()) << "a correction asks for no formatting";
    // The first one keeps its mark at once; the re-check agrees.
    ASSERT_EQ(editor->markedText()->marks().size(), 1);
    // The change lies behind the first word, so that word's offset stays 0.
    EXPECT_EQ(editor->markedText()->marks()[0].offset, 0);
    // The count of one may already hold before the re-check has finished, so the pending flag is
    // part of the condition.
    EXPECT_TRUE(pumpUntil([&] { return editor->errors().size() == 1 && !editor->isCheckPending(); }, 5000));
}

// Unlike a suggestion from the spelling menu, a spelling given in this dialog changes every
// occurrence of the word and is stored as a term. The way there is a selection, a right click, the
// context menu and the dialog's field.
TEST_F(ResultEditorDesktop, TheDictionaryDialogReplacesEveryOccurrence) {
    editorWith(QStringLiteral("превед и снова превед"));
    ASSERT_TRUE(waitForMarks(2));
    // The context menu's "Add to dictionary" for a selected word.
    QTextCursor select = editor->markedText()->textCursor();
    // The first call sets both anchor and caret to 0. The second moves just the caret to 6, which
    // selects the six letters of the first word.
    select.setPosition(0);
    select.setPosition(6, QTextCursor::KeepAnchor);
    editor->markedText()->setTextCursor(select);
    const QRect word = editor->markedText()->markRect(editor->markedText()->marks()[0]);
    xdo({"mousemove", std::to_string(editor->markedText()->mapToGlobal(word.center()).x()),
         std::to_string(editor->markedText()->mapToGlobal(word.center()).y())});
    settleFor(50);
    // Button 3 is the right one. The pointer was put over the selected word first, so the context
    // menu opens for it.
    xdo({"click", "3"});
    QMenu* context = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        context = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A spelling menu is a QMenu too and would pass the first cast, so it is ruled out by
        // name.
        return context && context->isVisible() && !qobject_cast<SpellingMenu*>(context);
    }, 5000)) << "the usual context menu";
    QAction* add = context->findChild<QAction*>(QStringLiteral("add-to-dictionary"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), QStringLiteral("Add to dictionary"));
    clickAt(context->mapToGlobal(context->actionGeometry(add).center()));
    QLineEdit* field = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        // Looked up anew on each try, since the dialog may not exist yet. Focus is part of the
        // condition because the typed keys go to whichever widget has it.
        field = shell->findChild<QLineEdit*>(QStringLiteral("add-to-dictionary-field"));
        return field && field->isVisible() && field->hasFocus();
    }, 5000)) << "the dialog, its field focused";
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Correct spelling..."));
    EXPECT_TRUE(shell->findChild<QLabel*>(QStringLiteral("add-to-dictionary-sentence"))->text().contains(QStringLiteral("«превед»")));
    // Enter on a blank field does nothing; a spelling adds and replaces all.
    key("Return");
    // Nothing is expected to change, so there is no condition to wait for. A fixed pause gives a
    // wrongly closing dialog time to do so.
    settleFor(200);
    ASSERT_TRUE(field->isVisible());
    xdo({"type", "--delay", "20", "Preved"});
    // Return must not overtake the typing, or a half-typed spelling would be stored and put into
    // the text.
    ASSERT_TRUE(pumpUntil([&] { return field->text() == QStringLiteral("Preved"); }, 5000));
    ASSERT_TRUE(windowPicture().save(screensArtifactsDir() + QStringLiteral("/add-to-dictionary-en.png")));
    key("Return");
    ASSERT_TRUE(pumpUntil([&] { return editor->currentText() == QStringLiteral("Preved и снова Preved"); }, 5000));
    // Two words were replaced, yet the callback ran once, with the final text.
    EXPECT_EQ(corrected, QStringList{editor->currentText()});
    EXPECT_TRUE(formatted.isEmpty()) << "a correction asks for no formatting";
    bool stored = false;
    for (const auto& e : terms.dictionary->entries()) stored |= e.pattern == QStringLiteral("превед") && e.replacement == QStringLiteral("Preved");
    EXPECT_TRUE(stored);
    // Checked without waiting: the marks go with the replacement itself and do not depend on a
    // later check.
    EXPECT_TRUE(editor->markedText()->marks().isEmpty()) << "the replaced words lose their marks";
}

// Goes through editing, leaving and correcting with keys alone, up to the last step, which clicks
// beside the words. The locale is set before any menu opens, so the menu's Russian labels are
// checked on the way.
TEST_F(ResultEditorDesktop, TheKeyboardEntersLeavesAndCorrectsThroughTheMenu) {
    editorWith(QStringLiteral("Превед мир"));
    shell->setLocale(QLocale(QLocale::Russian));
    ASSERT_TRUE(waitForMarks(1));
    // Tab into the text: editing.
    for (int i = 0; i < 6 && !editor->isEditing(); ++i) {
        // Stops at the first Tab that starts editing, with six as the limit. The pause lets the
        // focus change arrive before the condition is read again, or the loop could tab past the
        // text.
        key("Tab");
        settleFor(150);
    }
    ASSERT_TRUE(editor->isEditing());
    ASSERT_TRUE(pumpUntil([&] { return editor->field()->hasFocus(); }));
    // Escape leaves; the marked text keeps the focus.
    key("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !editor->isEditing(); }, 3000));
    // Shift+F10 is a key press and goes to the focused widget, so the marked text must have the
    // focus before it is sent.
    ASSERT_TRUE(pumpUntil([&] { return editor->markedText()->hasFocus(); }, 3000));
    // Shift+F10 with the caret in the marked word: its menu.
    QTextCursor caret = editor->markedText()->textCursor();
    // Position 2 lies inside the first word, which covers 0 to 6. The menu has to find its word
    // from the caret, as the mouse plays no part here.
    caret.setPosition(2);
    editor->markedText()->setTextCursor(caret);
    key("shift+F10");
    SpellingMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->ignoreAction()->text(), QStringLiteral("Игнорировать"));
    EXPECT_EQ(menu->field()->placeholderText(), QStringLiteral("В словарь..."));
    ASSERT_TRUE(screenPicture().save(screensArtifactsDir() + QStringLiteral("/spelling-menu-ru.png")));
    // Down through the rows to the field, a spelling of one's own, Enter.
    for (int i = 0; i < 8 && !menu->field()->hasFocus(); ++i) {
        // The number of rows above the field depends on the suggestions, so the loop ends when the
        // field has the focus and gives up after eight presses.
        key("Down");
        settleFor(80);
    }
    ASSERT_TRUE(menu->field()->hasFocus()) << "the arrows reach the field";
    xdo({"type", "--delay", "30", "Preved"});
    ASSERT_TRUE(pumpUntil([&] { return menu->field()->text() == QStringLiteral("Preved"); }, 5000));
    ASSERT_TRUE(screenPicture().save(screensArtifactsDir() + QStringLiteral("/spelling-menu-field.png")));
    key("Return");
    ASSERT_TRUE(pumpUntil([&] { return editor->currentText() == QStringLiteral("Preved мир"); }, 5000));
    // The text changes first and the entry may follow later, so it gets a wait of its own. The
    // pattern keeps the capital letter the word had in the text.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& e : terms.dictionary->entries()) {
            if (e.pattern == QStringLiteral("Превед") && e.replacement == QStringLiteral("Preved")) return true;
        }
        return false;
    }, 5000)) << "the custom spelling teaches the dictionary";
    // A click beside the words edits; Tab from the field moves on and leaves.
    ASSERT_TRUE(pumpUntil([&] { return !editor->isCheckPending() && editor->markedText()->marks().isEmpty(); }, 5000));
    // Twenty pixels from the right edge and ten from the top is on the first line but well past
    // the short text, so the click meets no word and starts editing.
    clickAt(editor->markedText()->mapToGlobal(QPoint(editor->markedText()->width() - 20, 10)));
    ASSERT_TRUE(pumpUntil([&] { return editor->isEditing() && editor->field()->hasFocus(); }));
    key("Tab");
    EXPECT_TRUE(pumpUntil([&] { return !editor->isEditing(); }, 3000));
}

class TermEditorDesktop : public EditorDesktop {
protected:
    // With false the dictionary is never initialised and stays empty, so a test can start from
    // nothing. With true the default terms are in place before the editor reads them.
    TermDictionaryEditor* panel(bool defaults) {
        if (defaults) awaitFuture(terms.dictionary->init());
        editor = new TermDictionaryEditor(terms.dictionary);
        editor->setFixedWidth(720);
        show(editor);
        return editor;
    }
    // The field must be empty beforehand, since the whole content is compared with the typed text.
    // The ASSERT macros return from this helper only, so the calling test runs on after a failure
    // here.
    void typeInto(QLineEdit* field, const char* text) {
        field->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
        xdo({"type", "--delay", "20", text});
        ASSERT_TRUE(pumpUntil([&] { return field->text() == QString::fromUtf8(text); }, 5000));
    }
    TermDictionaryEditor* editor = nullptr;
};

// Looks at the summary with the default terms alone, which already exceed the budget: 126 tokens
// against 90. The colour is checked in the label's style sheet and again in the icon's pixels.
TEST_F(TermEditorDesktop, TheDefaultsAreOverTheBudgetInAmberInEnglishAndRussian) {
    panel(true);
    TermDictionarySummary* s = editor->summary();
    EXPECT_EQ(s->countLabel()->text(), QStringLiteral("31 terms"));
    EXPECT_EQ(s->tokensLabel()->text(), QStringLiteral("~126 / 90 prompt tokens"));
    EXPECT_TRUE(s->tokensLabel()->styleSheet().contains(QStringLiteral("#FFB340")));
    ASSERT_TRUE(s->warningIcon()->isVisible());
    EXPECT_EQ(editor->rows().size(), 31);
    EXPECT_FALSE(editor->emptyText()->isVisible());
    // The list may not grow with its content: even 31 rows have to fit into a height of 240
    // pixels.
    EXPECT_LE(editor->list()->height(), 240);
    const QImage english = windowPicture();
    ASSERT_TRUE(english.save(screensArtifactsDir() + QStringLiteral("/term-editor-en.png")));
    // The warning icon is painted amber.
    const QRect icon(s->warningIcon()->mapTo(shell.get(), QPoint(0, 0)), s->warningIcon()->size());
    int amber = 0;
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) {
            const QColor c(english.pixel(x, y));
            // Adds 1 for each pixel close to #FFB340, which allows for smoothed edges. A pixel of
            // (240, 170, 60) is off by 15, 9 and 4 and counts.
            amber += std::abs(c.red() - 0xFF) < 24 && std::abs(c.green() - 0xB3) < 24 && std::abs(c.blue() - 0x40) < 30;
        }
    }
    EXPECT_GT(amber, 8) << "amber pixels of the warning icon";

    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(200);
    ASSERT_TRUE(windowPicture().save(screensArtifactsDir() + QStringLiteral("/term-editor-ru.png")));
    // Russian takes the singular after a number ending in 1, apart from 11, so 31 goes with
    // "термин" where English has a plural.
    EXPECT_EQ(s->countLabel()->text(), QStringLiteral("31 термин"));
    EXPECT_EQ(s->tokensLabel()->text(), QStringLiteral("~126 / 90 токенов подсказки"));
    EXPECT_EQ(editor->form()->patternField()->placeholderText(), QStringLiteral("как слышится"));
    // The rows were built before the locale changed, so this shows that existing rows are
    // translated again as well.
    EXPECT_EQ(editor->rows()[0]->deleteButton()->toolTip(), QStringLiteral("Удалить"));
}

// Takes one panel from empty through a refused addition and a trimmed one to a second term. Each
// stage starts from what the one before left in the fields and in the dictionary.
TEST_F(TermEditorDesktop, EmptyAddTrimmedOnlyPatternAndBusy) {
    panel(false);
    TermDictionarySummary* s = editor->summary();
    EXPECT_EQ(s->countLabel()->text(), QStringLiteral("0 terms"));
    EXPECT_EQ(s->tokensLabel()->text(), QStringLiteral("~0 / 90 prompt tokens"));
    EXPECT_TRUE(s->tokensLabel()->styleSheet().contains(QStringLiteral("#9CA3AF")));
    EXPECT_FALSE(s->warningIcon()->isVisible());
    ASSERT_TRUE(editor->emptyText()->isVisible());
    EXPECT_EQ(editor->emptyText()->text(), QStringLiteral("The dictionary is empty. Add terms that often get misrecognized."));
    ASSERT_TRUE(windowPicture().save(screensArtifactsDir() + QStringLiteral("/term-editor-empty-en.png")));

    // Only the pattern: nothing happens, the field keeps its text.
    AddTermForm* form = editor->form();
    form->patternField()->setText(QStringLiteral("  клод  "));  // XTest types no Cyrillic here
    form->patternField()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return form->patternField()->hasFocus(); }));
    key("Return");
    // A refused addition gives no signal to wait for, so a fixed pause leaves time for a wrong one
    // to appear.
    settleFor(300);
    EXPECT_TRUE(terms.dictionary->entries().isEmpty());
    // Trimming applies to what is stored. The refused text stays in the field as typed, spaces
    // included, and is used by the next addition.
    EXPECT_EQ(form->patternField()->text(), QStringLiteral("  клод  "));
    EXPECT_FALSE(editor->isBusy());

    // Both, with spaces around: stored trimmed, both fields emptied.
    typeInto(form->replacementField(), "  Claude ");
    // Called directly and not through a key, so the busy state can be read before the event loop
    // runs again. Any wait between this call and the checks below could let the addition finish
    // first.
    editor->add();
    EXPECT_TRUE(editor->isBusy()) << "while the addition runs";
    EXPECT_FALSE(form->patternField()->isEnabled());
    EXPECT_FALSE(form->replacementField()->isEnabled());
    // Passes when the button is hidden or when it is disabled. Either way it cannot be pressed a
    // second time.
    EXPECT_FALSE(form->addButton()->isVisible() && form->addButton()->isEnabled());
    EXPECT_TRUE(form->spinner()->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return !editor->isBusy(); }, 5000));
    ASSERT_EQ(terms.dictionary->entries().size(), 1);
    EXPECT_EQ(terms.dictionary->entries()[0].pattern, QStringLiteral("клод"));
    EXPECT_EQ(terms.dictionary->entries()[0].replacement, QStringLiteral("Claude"));
    EXPECT_TRUE(form->patternField()->text().isEmpty());
    EXPECT_TRUE(form->replacementField()->text().isEmpty());
    EXPECT_TRUE(form->patternField()->isEnabled());
    EXPECT_FALSE(form->spinner()->isVisible());
    EXPECT_EQ(s->countLabel()->text(), QStringLiteral("1 term"));
    EXPECT_EQ(s->tokensLabel()->text(), QStringLiteral("~6 / 90 prompt tokens")) << "\"Словарь: Claude. \" is 17 characters";
    ASSERT_EQ(editor->rows().size(), 1);
    EXPECT_FALSE(editor->emptyText()->isVisible());

    // The add button from the mouse, newest first.
    typeInto(form->patternField(), "kvin");
    typeInto(form->replacementField(), "Qwen");
    clickAt(form->addButton()->mapToGlobal(form->addButton()->rect().center()));
    // Waits for the row and for the end of the busy state, so the list is complete when its order
    // is read.
    ASSERT_TRUE(pumpUntil([&] { return editor->rows().size() == 2 && !editor->isBusy(); }, 5000));
    // The later addition stands at index 0, ahead of the earlier one.
    EXPECT_EQ(editor->rows()[0]->entry().pattern, QStringLiteral("kvin"));
}

// Deleting a default term holds for the running program only. A new dictionary over the same
// repository puts it back when it is initialised.
TEST_F(TermEditorDesktop, ADeletedDefaultGoesAtOnceAndComesBackAtTheNextStart) {
    panel(true);
    TermRow* opus = nullptr;
    for (TermRow* r : editor->rows()) {
        if (r->entry().pattern == QStringLiteral("опус")) opus = r;
    }
    ASSERT_NE(opus, nullptr);
    // click() works on the button itself, so the row need not be scrolled into view. The row may
    // be gone afterwards and its pointer is not used again.
    opus->deleteButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return editor->rows().size() == 30; }, 5000)) << "no confirmation";
    for (const auto& e : terms.dictionary->entries()) EXPECT_NE(e.pattern, QStringLiteral("опус"));
    EXPECT_EQ(editor->summary()->countLabel()->text(), QStringLiteral("30 terms"));
    // A second dictionary on the same stored data, initialised as at a program start, while the
    // first one stays as it was.
    auto next = terms.restarted();
    bool back = false;
    for (const auto& e : next->entries()) back |= e.pattern == QStringLiteral("опус") && e.replacement == QStringLiteral("Opus");
    EXPECT_TRUE(back);
    // Back to 31 and not more: the missing default was restored and the other terms were not
    // doubled.
    EXPECT_EQ(next->entries().size(), 31);
}

// An addition that fails must end the busy state, leave both texts in place for another try and
// report its error to the global handler.
TEST_F(TermEditorDesktop, AFailingAdditionKeepsTheFieldsAndReachesTheErrorHandler) {
    // A dictionary whose database cannot be opened: the data folder is a file.
    UserDirsSandbox broken;
    QDir().mkpath(broken.path(QStringLiteral("share")));
    // A regular file now stands where the data folder should be, so no database can be created
    // beneath it.
    writeFile(broken.path(QStringLiteral("share/varnel")), "not a folder");
    EnvGuard env;
    env.set("XDG_DATA_HOME", broken.path(QStringLiteral("share")));
    // Built after the environment variable was changed, so the paths lead to the unusable folder.
    // The new dictionary replaces the fixture's working one before the panel is made from it.
    terms.repo = std::make_shared<TermRepo>(std::make_shared<LinuxPaths>());
    terms.dictionary = std::make_shared<TermDictionary>(terms.repo);
    QStringList reported;
    // The handler refers to a local list, which is why it is taken off at the end of the test,
    // before that list goes out of scope.
    UncaughtErrors::setHandler([&](const QString& error, const QString&) { reported << error; });
    // Without initialising, so the addition is the first thing the test asks of the broken
    // database.
    panel(false);
    editor->form()->patternField()->setText(QStringLiteral("клод"));
    editor->form()->replacementField()->setText(QStringLiteral("Claude"));
    editor->add();
    EXPECT_TRUE(editor->isBusy());
    ASSERT_TRUE(pumpUntil([&] { return !editor->isBusy(); }, 10000));
    EXPECT_EQ(editor->form()->patternField()->text(), QStringLiteral("клод"));
    EXPECT_EQ(editor->form()->replacementField()->text(), QStringLiteral("Claude"));
    EXPECT_TRUE(editor->form()->patternField()->isEnabled());
    // The report may arrive after the fields are enabled again, so it is awaited separately.
    EXPECT_TRUE(pumpUntil([&] { return !reported.isEmpty(); }, 3000));
    UncaughtErrors::setHandler(nullptr);
}

// The term editor exists only while the domain prompt is on. The test switches it off and on with
// real clicks and follows the change to the tab, the settings and the stored preference.
TEST_F(TermEditorDesktop, TheSettingsScreenShowsTheEditorWhileTheDomainPromptIsOn) {
    awaitFuture(terms.dictionary->init());
    auto store = std::make_shared<PreferencesStore>(terms.sandbox.path(QStringLiteral("prefs.json")));
    auto settings = std::make_shared<SettingsService>(store, nullptr);
    SettingsScreenState::Services services;
    services.settings = settings;
    services.terms = terms.dictionary;
    auto* screen = new SettingsScreen(services, UiClock::system());
    // The settings screen is a page itself, so it is pushed as it is, without the holder that
    // show() adds.
    showPage(screen);
    screen->state().selectAdvanced();
    AdvancedSettingsTab* tab = screen->advancedTab();
    // The switch may not be there yet, so its pointer is tested before it is used.
    ASSERT_TRUE(pumpUntil([&] { return tab->isVisible() && tab->domainPromptSwitch() && tab->domainPromptSwitch()->isVisible(); }, 3000));
    EXPECT_TRUE(tab->domainPromptSwitch()->value()) << "on by default";
    ASSERT_NE(tab->termEditor(), nullptr);
    EXPECT_TRUE(tab->termEditor()->isVisible());
    QWidget* form = tab->termEditor()->form();
    EXPECT_TRUE(form->isVisible());
    // The point at the form's full height is its lower edge. Mapped to the shell, it must not lie
    // below the window.
    EXPECT_LE(form->mapTo(shell.get(), QPoint(0, form->height())).y(), shell->height()) << "the add form is on the screen";
    settleFor(300);
    ASSERT_TRUE(windowPicture().save(screensArtifactsDir() + QStringLiteral("/settings-dictionary-en.png")));
    clickAt(tab->domainPromptSwitch()->mapToGlobal(tab->domainPromptSwitch()->rect().center()));
    // The editor is removed and not just hidden, so pointers to it or its form must not be used
    // from here on.
    ASSERT_TRUE(pumpUntil([&] { return tab->termEditor() == nullptr; }, 3000));
    // A present value shows only that something was written. That it is false is checked next,
    // once there is something to compare.
    ASSERT_TRUE(pumpUntil([&] { return store->getBool(QStringLiteral("stt.domain_prompt_enabled")).has_value(); }, 3000));
    EXPECT_EQ(store->getBool(QStringLiteral("stt.domain_prompt_enabled")), std::optional<bool>(false));
    EXPECT_FALSE(settings->domainPromptEnabled());
    settleFor(100);
    clickAt(tab->domainPromptSwitch()->mapToGlobal(tab->domainPromptSwitch()->rect().center()));
    // Asks the tab again for the editor, because this is a new one.
    ASSERT_TRUE(pumpUntil([&] { return tab->termEditor() != nullptr && tab->termEditor()->isVisible(); }, 3000));
    ASSERT_TRUE(pumpUntil([&] { return settings->domainPromptEnabled(); }, 3000));
    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(400);
    ASSERT_TRUE(windowPicture().save(screensArtifactsDir() + QStringLiteral("/settings-dictionary-ru.png")));
    EXPECT_EQ(tab->domainPromptRow()->titleLabel()->text(), QStringLiteral("Подсказка предметной области (словарь → Whisper)"));
}

}  // namespace
