// The record page in a real window over a real keyed database: editing and
// Save, leaving with and without a change, Format without a model, a store
// that fails, the export name, Delete, and the metadata; pictures in
// English and Russian.
#include "HistoryScreenFixture.h"

#include "core/settings/PreferencesStore.h"
#include "llm/LlmCoordinator.h"
#include "runtime/RuntimePathResolver.h"
#include "screens/history/HistoryEntryCard.h"
#include "screens/history/HistoryRecordList.h"
#include "screens/history/RecordDetailScreen.h"
#include "screens/history/RecordPlayerBar.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/SaveEditsButton.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QTextEdit>

using namespace varnel;
using namespace varnel::test;

namespace {

// Adds to the history fixture what the record page needs: a coordinator for Format, a way to push
// the page and keep its result, and two ways to read back what was stored. Tests type and click
// through the real window and then compare the page with the database.
class RecordDetailDesktopTest : public HistoryScreenFixture {
protected:
    void SetUp() override {
        HistoryScreenFixture::SetUp();
        // Made without collaborators, the coordinator is not ready, which the Format test without
        // a model relies on. A test that needs a model puts another coordinator in its place
        // before it opens a page.
        llm = std::make_shared<LlmCoordinator>(LlmCoordinator::Collaborators{});
    }
    // The base goes first, while this fixture still holds the coordinator that its pages were
    // given.
    void TearDown() override {
        HistoryScreenFixture::TearDown();
        llm.reset();
    }
    // Pushes the page over whatever the shell shows now. The services are gathered at the time of
    // the call, so a test that replaces llm must do it before. detailResult finishes with the
    // value the page closes with; opening another page overwrites it, so wait for the first result
    // before that.
    RecordDetailScreen* openDetail(const TranscriptionRecord& r) {
        RecordDetailScreen::Services s{history, exporter, llm, playback, nullptr};
        auto* page = new RecordDetailScreen(r, s);
        detailResult = NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), page);
        EXPECT_TRUE(pumpUntil([&] { return page->isVisible(); }));
        settleFor(150);
        return page;
    }
    // Gives the page a record as the database returns it, with its id, not the local one the test
    // built. An unknown id marks the test as failed but does not stop it: the caller goes on with
    // an empty record.
    TranscriptionRecord stored(qint64 id) {
        for (const TranscriptionRecord& r : awaitFuture(history->all())) {
            if (r.id == id) return r;
        }
        ADD_FAILURE() << "no record " << id;
        return {};
    }
    // The processed text as the file holds it, opened with the machine key.
    QString storedProcessedText(qint64 id) {
        // The column is read by SQL, not through the history, so the test sees what is really in
        // the file. The row must also be flagged as encrypted, and a text that cannot be opened
        // turns into a marker that equals no expected text.
        const QString sealed = sql(QStringLiteral("SELECT processed_text FROM transcriptions WHERE id = %1;").arg(id));
        EXPECT_EQ(sql(QStringLiteral("SELECT encrypted FROM transcriptions WHERE id = %1;").arg(id)), QStringLiteral("1"));
        const std::optional<QString> plain = awaitFuture(encryption->decrypt(sealed));
        return plain.value_or(QStringLiteral("<undecryptable>"));
    }
    // Sends real key presses, so the window must be able to take the focus. The ASSERTs end only
    // this helper, not the test that called it, so a caller still has to check what the typing led
    // to.
    void typeAtEnd(RecordDetailScreen* page, const char* text) {
        ASSERT_EQ(click(page->editor()), 0);
        ASSERT_TRUE(pumpUntil([&] { return page->isEditing(); }));
        // The click puts the cursor wherever it lands in the text, so it is moved to the end
        // before typing.
        ASSERT_EQ(xdotool({"key", "ctrl+End"}), 0);
        ASSERT_EQ(xdotool({"type", "--delay", "20", text}), 0);
        settleFor(200);
    }

    std::shared_ptr<LlmCoordinator> llm;
    QFuture<QVariant> detailResult;
};

// Follows one edit all the way: typed in the field, saved by the shortcut, read back from the file
// and picked up by the list on return. The steps build on each other, since the spaces of the
// first typing are part of the text saved later.
TEST_F(RecordDetailDesktopTest, TrailingSpacesShowNoSaveButtonAnEditIsStoredTrimmedAndBackReportsIt) {
    TranscriptionRecord r = record(QStringLiteral("Meet at noon"));
    r.audioPath = sandbox.path(QStringLiteral("rec.wav"));
    const qint64 id = insert(r);
    HistoryScreen* list = openHistory();
    int reloads = 0;
    // Connected after the list has opened, so that the single reload expected at the end is the
    // one caused by coming back from the page.
    QObject::connect(list, &HistoryScreen::reloadStarted, list, [&] { ++reloads; });
    list->openRecord(list->records().first());
    ASSERT_TRUE(pumpUntil([&] { return shell->findChild<RecordDetailScreen*>() && shell->findChild<RecordDetailScreen*>()->isVisible(); }));
    RecordDetailScreen* page = shell->findChild<RecordDetailScreen*>();
    ASSERT_NE(page->playerBar(), nullptr);
    EXPECT_FALSE(page->saveButton()->isVisible());
    picture(QStringLiteral("record-detail-en.png"));

    // Trimmed, the text still equals the stored one, so there is nothing to save although the
    // field is being edited.
    typeAtEnd(page, "   ");
    EXPECT_TRUE(page->isEditing());
    EXPECT_FALSE(page->saveButton()->isVisible()) << "only surrounding spaces";
    typeAtEnd(page, " tomorrow  ");
    ASSERT_TRUE(page->saveButton()->isVisible());
    EXPECT_EQ(page->wordsLabel()->text(), QStringLiteral("4 words"));
    picture(QStringLiteral("record-detail-editing-en.png"));
    ASSERT_EQ(key("ctrl+s"), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->changed(); }));
    EXPECT_TRUE(pumpUntil([&] { return snack() == QStringLiteral("Saved"); }));
    // Only the ends are trimmed. Three spaces typed first and one before the word make four inner
    // spaces, and these stay; the two after "tomorrow" are cut. The word count of 4 is not
    // affected by the run of spaces.
    EXPECT_EQ(storedProcessedText(id), QStringLiteral("Meet at noon    tomorrow"));
    EXPECT_FALSE(page->saveButton()->isVisible()) << "the stored text is the trimmed one";
    EXPECT_TRUE(page->editor()->toPlainText().endsWith(QStringLiteral("tomorrow  "))) << "the field keeps its text as typed";
    // The saved text now differs from the recognised one, so the page shows the original as well.
    EXPECT_TRUE(page->rawSection()->isVisible());
    setRussian(true);
    picture(QStringLiteral("record-detail-ru.png"));
    setRussian(false);

    // Back after a Save: true, and the list loads again.
    ASSERT_EQ(click(page->findChild<QWidget*>(QStringLiteral("back"))), 0);
    ASSERT_TRUE(pumpUntil([&] { return reloads == 1; }));
    // The reload must also bring the new data: the record was inserted without a processed text,
    // and the one in the list now has it.
    ASSERT_TRUE(pumpUntil([&] { return list->records().size() == 1 && list->records().first().processedText.has_value(); }));
}

// Before anything is played the players show the record's own length, and
// the page's word count stands right under its text.
TEST_F(RecordDetailDesktopTest, ThePlayersShowTheRecordsLengthBeforePlaybackAndTheWordCountFollowsTheText) {
    TranscriptionRecord r = record(QStringLiteral("Short note to self"));
    r.durationSeconds = 17;
    r.audioPath = sandbox.path(QStringLiteral("rec.wav"));
    insert(r);
    // Each round opens the list and the page anew and closes both, so the second language starts
    // from the same state as the first. The 17 seconds come from the record alone, as nothing is
    // played in either round.
    for (const bool russian : {false, true}) {
        setRussian(russian);
        HistoryScreen* list = openHistory();
        settleFor(900);
        HistoryEntryCard* card = list->list()->cardOf(*list->records().first().id);
        ASSERT_NE(card->playerBar(), nullptr);
        EXPECT_EQ(card->playerBar()->timesLabel()->text(), QStringLiteral("00:00 / 00:17"));
        // Enter on the focused card opens the record.
        list->list()->focusCard(card);
        ASSERT_TRUE(pumpUntil([&] { return card->hasFocus(); }));
        ASSERT_EQ(key("Return"), 0);
        RecordDetailScreen* page = nullptr;
        // The page of the first round may still be a child of the shell in the second, so the
        // first match of a plain findChild would not do. Only a page that is visible and not
        // closed counts.
        ASSERT_TRUE(pumpUntil([&] {
            for (RecordDetailScreen* shown : shell->findChildren<RecordDetailScreen*>()) {
                if (shown->isVisible() && !shown->isClosed()) page = shown;
            }
            return page != nullptr;
        }));
        settleFor(300);
        ASSERT_NE(page->playerBar(), nullptr);
        EXPECT_EQ(page->playerBar()->timesLabel()->text(), QStringLiteral("00:00 / 00:17"));
        // Both edges are mapped into the page's coordinates, since the two widgets need not share
        // a parent. The gap must be from 0 to 63 pixels, and the count must start in the upper
        // half of the page, which a count pinned to the bottom would fail.
        const int textBottom = page->editor()->mapTo(page, QPoint(0, page->editor()->height())).y();
        const int wordsTop = page->wordsLabel()->mapTo(page, QPoint(0, 0)).y();
        EXPECT_GE(wordsTop, textBottom);
        EXPECT_LT(wordsTop - textBottom, 64) << "the count follows the text";
        EXPECT_LT(wordsTop, page->height() / 2) << "not at the window's bottom";
        picture(russian ? QStringLiteral("record-detail-before-playback-ru.png") : QStringLiteral("record-detail-before-playback-en.png"));
        // The page is closed before the list, in the order they were opened, last one first; each
        // wait keeps the next request from reaching a screen that is still covered.
        page->requestLeave();
        ASSERT_TRUE(pumpUntil([&] { return page->isClosed(); }));
        ASSERT_TRUE(pumpUntil([&] { return list->isVisible(); }));
        list->requestLeave();
        ASSERT_TRUE(pumpUntil([&] { return list->isClosed(); }));
        settleFor(100);
    }
}

// The field was never entered, so a single Escape is enough to close the page. The result is an
// explicit false, not an empty QVariant.
TEST_F(RecordDetailDesktopTest, LeavingWithoutAChangeGivesFalse) {
    const qint64 id = insert(record(QStringLiteral("Nothing changes here")));
    RecordDetailScreen* page = openDetail(stored(id));
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return detailResult.isFinished(); }));
    EXPECT_EQ(detailResult.result(), QVariant(false));
    (void)page;
}

// One key has two meanings, depending on whether the field is being edited. The first press must
// end the editing and leave the page open; the second closes it. The wait between them matters, as
// the second press is only read as leaving once the editing has ended.
TEST_F(RecordDetailDesktopTest, EscapeLeavesTheFieldFirstThenThePage) {
    const qint64 id = insert(record(QStringLiteral("Edit me")));
    RecordDetailScreen* page = openDetail(stored(id));
    ASSERT_EQ(click(page->editor()), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->isEditing(); }));
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return !page->isEditing(); }));
    EXPECT_FALSE(page->isClosed());
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return detailResult.isFinished(); }));
}

TEST_F(RecordDetailDesktopTest, FormatWithoutAModelSaysSoAndTheRussianTooltipNamesTheAi) {
    const qint64 id = insert(record(QStringLiteral("format me")));
    RecordDetailScreen* page = openDetail(stored(id));
    ASSERT_FALSE(llm->isReady());
    EXPECT_EQ(page->formatButton()->toolTip(), QStringLiteral("Format"));
    // The cursor shape tells the two states of the button apart: an arrow without a model here, a
    // pointing hand in the test with one.
    EXPECT_EQ(page->formatButton()->cursor().shape(), Qt::ArrowCursor) << "greyed without a model";
    // Called directly, not by a click. The message is expected as soon as the call returns, with
    // no wait, and formatting must not have begun.
    page->format();
    EXPECT_EQ(snack(), QStringLiteral("LLM model isn't ready"));
    EXPECT_FALSE(page->isFormatting());
    setRussian(true);
    EXPECT_EQ(page->formatButton()->toolTip(), QStringLiteral("Форматировать (ИИ)"));
    page->format();
    EXPECT_EQ(snack(), QStringLiteral("LLM не готов"));
}

// A coordinator with a model loaded in its worker over the scripted libgrebe,
// which answers with the text of GREBE_STUB_REPLY.
std::shared_ptr<LlmCoordinator> readyCoordinator(UserDirsSandbox& users, EnvGuard& env, const QString& answer) {
    const QString stub = buildPath(VARNEL_GREBE_STUB_DIR) + QStringLiteral("/libgrebe.so");
    EXPECT_TRUE(QFile::exists(stub)) << stub.toStdString();
    env.set("GREBE_STUB_LOG", users.path(QStringLiteral("stub-calls.txt")));
    env.set("GREBE_STUB_REPLY", users.path(QStringLiteral("stub-reply.txt")));
    EXPECT_TRUE(writeFile(users.path(QStringLiteral("stub-reply.txt")), answer.toUtf8()));
    const QString model = users.path(QStringLiteral("models/llm/Qwen3-4B-Q4_K_M.gguf"));
    // Four bytes are enough for a model here, since the scripted library gives the answers and no
    // weights are needed.
    EXPECT_TRUE(writeFile(model, "GGUF"));
    QDir().mkpath(users.path(QStringLiteral("assets/libs-llama")));
    // The link lies under the same assets folder that is handed to the resolver below, so the
    // library found there is the scripted one.
    EXPECT_TRUE(QFile::link(stub, users.path(QStringLiteral("assets/libs-llama/libgrebe.so"))));
    LlmCoordinator::Collaborators parts;
    parts.prefs = std::make_shared<PreferencesStore>(users.path(QStringLiteral("prefs.json")));
    parts.resolver = std::make_shared<RuntimePathResolver>(users.path(QStringLiteral("runtime")), users.path(QStringLiteral("assets")));
    parts.languageCode = [] { return QStringLiteral("en"); };
    auto coordinator = std::make_shared<LlmCoordinator>(std::move(parts));
    coordinator->modelPath = model;
    coordinator->setEnabled(true, false);
    // Loading goes through a worker, hence the long limit of 30 seconds. If it fails, the check
    // below prints the coordinator's last error.
    awaitFuture(coordinator->preInit(model), 30000);
    EXPECT_TRUE(coordinator->isReady()) << coordinator->lastError().value_or(QStringLiteral("none")).toStdString();
    return coordinator;
}

TEST_F(RecordDetailDesktopTest, FormatStoresTheModelsTextAndAFailedStoreEndsTheSpinner) {
    EnvGuard env;
    // Replaced before the page is opened, because the page receives the coordinator with its
    // services.
    llm = readyCoordinator(sandbox, env, QStringLiteral("Meet at noon tomorrow."));
    ASSERT_TRUE(llm->isReady());
    // The stored text differs from the answer in its first letter and the full stop, so the result
    // counts as a change and the raw section appears.
    const qint64 id = insert(record(QStringLiteral("meet at noon tomorrow")));
    RecordDetailScreen* page = openDetail(stored(id));
    EXPECT_EQ(page->formatButton()->cursor().shape(), Qt::PointingHandCursor) << "enabled with a model";
    ASSERT_EQ(click(page->formatButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->changed(); }, 30000));
    EXPECT_FALSE(page->isFormatting());
    EXPECT_EQ(page->editor()->toPlainText(), QStringLiteral("Meet at noon tomorrow."));
    EXPECT_EQ(storedProcessedText(id), QStringLiteral("Meet at noon tomorrow."));
    EXPECT_TRUE(page->rawSection()->isVisible());

    // The second format cannot be stored: the message, no spinner, the record as it was.
    ASSERT_TRUE(writeFile(sandbox.path(QStringLiteral("stub-reply.txt")), QByteArrayLiteral("Meet at noon, tomorrow.")));
    // The trigger aborts each UPDATE of the table, while reading goes on as before. The model thus
    // still answers, and only the storing of its answer fails.
    sql(QStringLiteral("CREATE TRIGGER refuse_updates BEFORE UPDATE ON transcriptions BEGIN SELECT RAISE(ABORT, 'disk refused'); END;"));
    page->format();
    EXPECT_TRUE(page->isFormatting());
    ASSERT_TRUE(pumpUntil([&] { return snack().startsWith(QStringLiteral("Couldn't save: ")); }, 30000)) << snack().toStdString();
    EXPECT_FALSE(page->isFormatting()) << "the spinner does not stay";
    // After the failure the field and the record disagree: the field has the comma, the record has
    // not. That difference is what makes the Save button appear.
    EXPECT_EQ(page->record().processedText, QStringLiteral("Meet at noon tomorrow."));
    EXPECT_EQ(page->editor()->toPlainText(), QStringLiteral("Meet at noon, tomorrow.")) << "the answer stays in the field";
    EXPECT_TRUE(page->saveButton()->isVisible());
    // The page is closed directly, with its text still unsaved, and gets time to go before the
    // coordinator is released. The coordinator in turn goes while env, a local of this test, still
    // exists.
    page->closeWith();
    settleFor(100);
    llm.reset();
}

TEST_F(RecordDetailDesktopTest, AStoreThatFailsKeepsTheEditAndSaysWhy) {
    const qint64 id = insert(record(QStringLiteral("Keep this")));
    RecordDetailScreen* page = openDetail(stored(id));
    // Set after the insert, so the record is already there and only the Save is refused.
    sql(QStringLiteral("CREATE TRIGGER refuse_updates BEFORE UPDATE ON transcriptions BEGIN SELECT RAISE(ABORT, 'disk refused'); END;"));
    typeAtEnd(page, " please");
    ASSERT_TRUE(page->saveButton()->isVisible());
    page->save();
    ASSERT_TRUE(pumpUntil([&] { return snack().startsWith(QStringLiteral("Couldn't save: ")); }, 8000)) << snack().toStdString();
    // The database's own message must reach the user, not just a general failure.
    EXPECT_TRUE(snack().contains(QStringLiteral("disk refused"))) << snack().toStdString();
    EXPECT_FALSE(page->changed());
    // No Save has ever succeeded for this record, so its processed text stays absent; an empty
    // string would be wrong too.
    EXPECT_FALSE(page->record().processedText.has_value());
    EXPECT_EQ(page->editor()->toPlainText(), QStringLiteral("Keep this please"));
    EXPECT_TRUE(page->saveButton()->isVisible()) << "still unsaved";
    EXPECT_FALSE(page->isFormatting());
    setRussian(true);
    // A failed Save can be tried again with the same text, and the second failure is reported in
    // the language set in between.
    page->save();
    ASSERT_TRUE(pumpUntil([&] { return snack().startsWith(QStringLiteral("Не удалось сохранить: ")); }, 8000));
    // The field is still being edited, so the first Escape leaves it and the second leaves the
    // page. Nothing was stored, so the result is false in spite of the typed text.
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return detailResult.isFinished(); }));
    EXPECT_EQ(detailResult.result(), QVariant(false));
}

TEST_F(RecordDetailDesktopTest, ExportSuggestsTheDateTimeAndModeName) {
    // The time of day is given in microseconds: 14 * 3600 + 3 * 60 = 50580 seconds, times 1000000.
    // It appears in the suggested name as 1403, without a colon.
    TranscriptionRecord r = record(QStringLiteral("March words"), LocalDateTime(QDate(2025, 3, 5), (qint64(14) * 3600 + 3 * 60) * 1000000LL));
    const qint64 id = insert(r);
    RecordDetailScreen* page = openDetail(stored(id));
    QTemporaryDir out;
    QList<SaveFileDialog::Request> asked;
    const QString target = out.filePath(QStringLiteral("chosen.md"));
    // The script takes the place of the dialog: it keeps the request for the checks below and
    // answers at once with target. The chosen name differs from the suggested one on purpose, so
    // the message and the file show which of the two was used.
    SaveFileDialog::setScript([&](const SaveFileDialog::Request& request) {
        asked << request;
        return readyFuture(std::optional<QString>(target));
    });
    ASSERT_EQ(click(page->exportButton()), 0);
    chooseFormat(ExportFormat::markdown);
    ASSERT_TRUE(pumpUntil([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked[0].suggestedName, QStringLiteral("2025-03-05_1403_dictation.md"));
    EXPECT_EQ(asked[0].title, QStringLiteral("Export"));
    EXPECT_TRUE(pumpUntil([&] { return snack() == QStringLiteral("Exported: chosen.md"); }));
    EXPECT_TRUE(readTextFile(target).contains(QStringLiteral("March words")));
}

TEST_F(RecordDetailDesktopTest, DeleteConfirmedClosesWithTrueAndTheRowIsGone) {
    const qint64 id = insert(record(QStringLiteral("Delete me")));
    // The second record proves that only the opened one is deleted: the count by id must fall to 0
    // while the table keeps one row.
    insert(record(QStringLiteral("Keep me")));
    RecordDetailScreen* page = openDetail(stored(id));
    ASSERT_EQ(click(page->deleteButton()), 0);
    // The dialog does not exist at first, so each pass looks it up again and tests for null before
    // asking whether it is visible.
    ASSERT_TRUE(pumpUntil([&] { return shell->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm")) &&
                                       shell->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm"))->isVisible(); }));
    EXPECT_EQ(shell->findChild<QLabel*>(QStringLiteral("confirm-dialog-title"))->text(), QStringLiteral("Delete record"));
    settleFor(150);
    picture(QStringLiteral("record-delete-en.png"));
    ASSERT_EQ(click(shell->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm"))), 0);
    ASSERT_TRUE(pumpUntil([&] { return detailResult.isFinished(); }));
    EXPECT_EQ(detailResult.result(), QVariant(true));
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM transcriptions WHERE id = %1;").arg(id)), QStringLiteral("0"));
    EXPECT_EQ(rowCount(), 1);
}

// The duration is 3725 seconds, which is 62 * 60 + 5 and shows as 62:05: minutes run on past the
// hour. The cases differ only in the processed text, so the mark and the raw section can depend on
// nothing else.
TEST_F(RecordDetailDesktopTest, MetadataShowsLongDurationsTheAiMarkAndTheRawText) {
    struct Case {
        const char* name;
        std::optional<QString> processed;
        bool aiMark;
        bool raw;
    };
    // The mark needs a processed text, even one equal to the original; the raw section needs one
    // that differs. The first case holds the two rules apart.
    const Case cases[] = {
        {"processed equal to the text", QStringLiteral("Same words"), true, false},
        {"processed differs", QStringLiteral("Other words."), true, true},
        {"not processed", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptionRecord r = record(QStringLiteral("Same words"), LocalDateTime(QDate(2025, 3, 5), (qint64(14) * 3600 + 3 * 60) * 1000000LL));
        r.durationSeconds = 3725;
        r.processedText = c.processed;
        r.mode = QStringLiteral("note");
        r.hadSelfCorrection = true;
        RecordDetailScreen* page = openDetail(stored(insert(r)));
        EXPECT_EQ(page->durationLabel()->text(), QStringLiteral("62:05"));
        EXPECT_EQ(page->timeLabel()->text(), QStringLiteral("5 Mar 2025, 14:03"));
        EXPECT_EQ(page->aiMark()->isVisible(), c.aiMark);
        EXPECT_EQ(page->rawSection()->isVisible(), c.raw);
        if (c.raw) {
            picture(QStringLiteral("record-detail-raw-en.png"));
            setRussian(true);
            EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("record-raw-caption"))->text(), QStringLiteral("RAW TRANSCRIPTION"));
            EXPECT_EQ(page->timeLabel()->text(), QStringLiteral("5 мар. 2025, 14:03"));
            picture(QStringLiteral("record-detail-raw-ru.png"));
            setRussian(false);
        }
        page->closeWith();
        // openDetail has replaced detailResult for this round, so this waits for the page just
        // closed and not for an earlier one.
        ASSERT_TRUE(pumpUntil([&] { return detailResult.isFinished(); }));
    }
}

// A dictation whose words the output guard refused, or that could not be
// recognised, says so above its recording, in both languages; any other
// record has no such line.
TEST_F(RecordDetailDesktopTest, ARefusedOrUnrecognisedDictationSaysWhyItWasNotPasted) {
    struct Case {
        const char* name;
        std::optional<QString> source;
        const char* english;  // a part of the line; none: no line
        const char* russian;
    };
    // The outcome travels in the record's source file name. The two helpers build names that carry
    // a reason, while the same spill name without such a mark is an ordinary source and gives no
    // line. The case names also go into the picture files, so they must suit a file name where a
    // line is expected.
    const Case cases[] = {
        {"refused", TranscriptionRecord::guardRefusedSource(QStringLiteral("Whisper hallucination: подстрока")),
         "Not pasted: the recognition filter took this text for a hallucination (Whisper hallucination: подстрока)",
         "Не вставлено: фильтр распознавания"},
        {"unrecognised", TranscriptionRecord::unrecognisedSource(QStringLiteral("dictation-1.spill")),
         "could not be recognised. Its recording is kept.", "не удалось распознать"},
        {"a recovered dictation", QStringLiteral("dictation-1.spill"), nullptr, nullptr},
        {"a plain dictation", std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptionRecord r = record(QString::fromUtf8("Корректор А. Егорова."));
        r.sourceFileName = c.source;
        RecordDetailScreen* page = openDetail(stored(insert(r)));
        if (!c.english) {
            // Without an outcome the label is not created at all, so the check is for null and not
            // for a hidden widget.
            EXPECT_EQ(page->outcomeLabel(), nullptr);
        } else {
            ASSERT_NE(page->outcomeLabel(), nullptr);
            EXPECT_TRUE(page->outcomeLabel()->isVisible());
            // Only a part is compared. For the refused case it includes the reason in brackets,
            // which must arrive unchanged from the source name.
            EXPECT_TRUE(page->outcomeLabel()->text().contains(QString::fromUtf8(c.english))) << page->outcomeLabel()->text().toStdString();
            picture(QStringLiteral("record-detail-%1-en.png").arg(QString::fromLatin1(c.name)));
            setRussian(true);
            EXPECT_TRUE(page->outcomeLabel()->text().contains(QString::fromUtf8(c.russian))) << page->outcomeLabel()->text().toStdString();
            picture(QStringLiteral("record-detail-%1-ru.png").arg(QString::fromLatin1(c.name)));
            setRussian(false);
        }
        page->closeWith();
        ASSERT_TRUE(pumpUntil([&] { return detailResult.isFinished(); }));
    }
}

}  // namespace
