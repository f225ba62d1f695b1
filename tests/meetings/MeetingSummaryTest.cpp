// The meeting summary over a scripted model call and context size: the
// budget, the chunks, the map and reduce calls with their inputs, the
// progress, the log lines and the reply parser.
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "meetings/MeetingSummary.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Sets just the text, the side and the speakers. By default the line comes from the other side and
// names nobody.
MeetingTranscriptSegment segment(const QString& text, bool mic = false, QList<int> speakers = {}) {
    MeetingTranscriptSegment s;
    s.text = text;
    s.isMic = mic;
    s.speakerIds = std::move(speakers);
    return s;
}

// The model: answers each call from a script (none where the script says
// so) and records the calls.
struct ScriptedModel {
    // One recorded call, with the input text, the map or reduce mode and the character limit, so a
    // test can check what was sent and in which order.
    struct Call {
        QString text;
        ProcessingMode mode;
        int maxInputChars;
    };
    // Replies in call order, one taken from the front per call. The map calls use them up first,
    // and the last one left goes to the reduce call.
    QList<std::optional<QString>> answers;
    QList<Call> calls;
    int nCtx = 4096;

    // The returned summary holds this model and the log by pointer, so both must outlive its
    // calls.
    std::shared_ptr<MeetingSummary> summary(QStringList* log) {
        return std::make_shared<MeetingSummary>(
            [this](const QString& text, ProcessingMode mode, int max) {
                calls.append({text, mode, max});
                // A script that has run out answers none, so an unexpected extra call looks like a
                // failed one and does not crash on an empty list.
                std::optional<QString> a = answers.isEmpty() ? std::nullopt : answers.takeFirst();
                // The future is already finished, so the calls run without a model thread or a
                // wait.
                return readyFuture(a);
            },
            [this] { return nCtx; }, [log](const QString& line) { *log << line; });
    }
};

struct SummaryRun {
    std::optional<MeetingSummaryContent> result;
    QList<double> progress;
    QStringList log;
};

// Runs one whole summary and hands back everything a caller could observe. The callbacks write
// into the local result by reference, which holds because the run is awaited before the function
// returns.
SummaryRun summarize(ScriptedModel& model, const QList<MeetingTranscriptSegment>& segments, const QMap<int, QString>& labels = {}) {
    SummaryRun r;
    auto s = model.summary(&r.log);
    r.result = awaitFuture(s->summarize([&r](double p) { r.progress << p; }, segments, labels));
    return r;
}

TEST(MeetingSummaryBudget, FollowsTheContextSize) {
    // The values fit 3 * (nCtx - 1000) with a floor of 512. 4096 gives 3 * 3096 = 9288 and 2048
    // gives 3 * 1048 = 3144, while 1100 would give 300 and is raised to 512. A context of 0 would
    // go negative without the floor.
    const std::pair<int, int> cases[] = {{4096, 9288}, {2048, 3144}, {1100, 512}, {1000, 512}, {0, 512}};
    for (const auto& [nCtx, budget] : cases) EXPECT_EQ(MeetingSummary::budgetFor(nCtx), budget) << nCtx;
    // Every call gets the budget of the context size read at that moment.
    for (const auto& [nCtx, budget] : {std::pair{4096, 9288}, std::pair{2048, 3144}}) {
        ScriptedModel model;
        model.nCtx = nCtx;
        // Even a single chunk takes two calls, one map and one reduce, so two replies are needed.
        model.answers = {QStringLiteral("часть"), QStringLiteral("САММАРИ: итог")};
        const SummaryRun r = summarize(model, {segment(QStringLiteral("привет"), true)});
        ASSERT_EQ(model.calls.size(), 2);
        EXPECT_EQ(model.calls[0].maxInputChars, budget);
        EXPECT_EQ(model.calls[1].maxInputChars, budget);
        EXPECT_TRUE(r.log.contains(QStringLiteral("[MeetingSummary] 1 чанков, символьный бюджет=%1").arg(budget)));
    }
}

TEST(MeetingSummaryLines, NameTheSpeakers) {
    const QMap<int, QString> labels{{0, QStringLiteral("Анна")}, {2, QStringLiteral("Борис")}};
    struct Case {
        MeetingTranscriptSegment segment;
        QString line;
    };
    // The microphone side is "Ты" even when speaker ids are present. An id without a label falls
    // back to its number plus one, so id 1 reads "Спикер 2". Several speakers are joined with " +
    // ", no speaker leaves the bare text, and a blank text gives an empty line.
    const Case cases[] = {
        {segment(QStringLiteral("  я возьму отчёт  "), true, {0}), QStringLiteral("Ты: я возьму отчёт")},
        {segment(QStringLiteral("согласна"), false, {0}), QStringLiteral("Анна: согласна")},
        {segment(QStringLiteral("вместе"), false, {0, 1, 2}), QStringLiteral("Анна + Спикер 2 + Борис: вместе")},
        {segment(QStringLiteral("кто-то"), false, {}), QStringLiteral("кто-то")},
        {segment(QStringLiteral("   "), true), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(MeetingSummary::lineFor(c.segment, labels), c.line);
}

TEST(MeetingSummaryChunks, FillUpToTheBudgetAndNeverSplitALine) {
    const QString a(300, u'a'), b(200, u'b'), c(600, u'c'), d(10, u'd');
    // The blank segment between a and b must add neither a line nor a second line break.
    const QList<MeetingTranscriptSegment> segs{segment(a), segment(QString()), segment(b), segment(c), segment(d)};
    // 300 + 1 + 200 = 501 fits 512; the 600-character line stands alone.
    const QStringList chunks = MeetingSummary::chunkTranscript(segs, {}, 512);
    // After c, already over the budget by itself, even the 10 characters of d must open a new
    // chunk.
    EXPECT_EQ(chunks, (QStringList{a + u'\n' + b, c, d}));
    // The joining line break counts: 300 + 1 + 211 = 512 still fits, and one more character makes
    // 513 and a second chunk.
    EXPECT_EQ(MeetingSummary::chunkTranscript({segment(a), segment(QString(211, u'x'))}, {}, 512).size(), 1);  // exactly 512
    EXPECT_EQ(MeetingSummary::chunkTranscript({segment(a), segment(QString(212, u'x'))}, {}, 512).size(), 2);
}

TEST(MeetingSummaryRun, EmptyOrBlankTranscriptGivesNoneWithoutACall) {
    // A list without segments and one with blank segments must end alike, since neither yields a
    // line to send.
    for (const QList<MeetingTranscriptSegment>& segs :
         {QList<MeetingTranscriptSegment>{}, QList<MeetingTranscriptSegment>{segment(QStringLiteral("  ")), segment(QString(), true)}}) {
        ScriptedModel model;
        const SummaryRun r = summarize(model, segs);
        EXPECT_FALSE(r.result.has_value());
        EXPECT_TRUE(model.calls.isEmpty());
        // Progress still reaches 1.0, in a single step, so a caller waiting for the end sees it.
        EXPECT_EQ(r.progress, QList<double>{1.0});
        EXPECT_TRUE(r.log.contains(QStringLiteral("[MeetingSummary] нет текста для саммаризации (пустой транскрипт)")));
    }
}

TEST(MeetingSummaryRun, AFailedChunkIsSkippedAndTheRestAreNumberedInOrder) {
    ScriptedModel model;
    model.nCtx = 1100;  // budget 512: one 400-character line per chunk
    model.answers = {QStringLiteral("  первая  "), std::nullopt, QStringLiteral("третья"),
                     QStringLiteral("САММАРИ: итог\nТЕЗИСЫ:\n- пункт\nЗАДАЧИ:\n- [Ты] отчёт")};
    // Two such lines would need 400 + 1 + 400 = 801 characters, over 512, so three chunks and
    // three map calls result.
    const SummaryRun r = summarize(model, {segment(QString(400, u'a')), segment(QString(400, u'b')), segment(QString(400, u'c'))});
    ASSERT_EQ(model.calls.size(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(model.calls[i].mode, ProcessingMode::meetingSummaryMap);
    EXPECT_EQ(model.calls[1].text, QString(400, u'b'));
    EXPECT_EQ(model.calls[3].mode, ProcessingMode::meetingSummaryReduce);
    // Parts are trimmed and numbered by their place among the successful ones: the third chunk
    // becomes "Часть 2", leaving no gap for the model to see.
    EXPECT_EQ(model.calls[3].text, QStringLiteral("Часть 1:\nпервая\n\nЧасть 2:\nтретья"));
    EXPECT_TRUE(r.log.contains(QStringLiteral("[MeetingSummary] чанк 2/3 не суммаризирован (пропущен)")));
    // Three chunks and the reduce make four steps of 0.25. The failed chunk advances the progress
    // too.
    EXPECT_EQ(r.progress, (QList<double>{0.25, 0.5, 0.75, 1.0}));
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.result->paragraph, QStringLiteral("итог"));
    EXPECT_EQ(r.result->bullets, QStringList{QStringLiteral("пункт")});
    ASSERT_EQ(r.result->actionItems.size(), 1);
    EXPECT_EQ(r.result->actionItems[0].toString(), QStringLiteral("MeetingActionItem(owner=\"Ты\", text=\"отчёт\")"));
}

TEST(MeetingSummaryRun, NoPartOrNoReduceReplyGivesNone) {
    struct Case {
        const char* name;
        QList<std::optional<QString>> answers;
        int calls;
        const char* line;
    };
    // A blank map reply counts as a failure just like none, and with no part left the reduce call
    // is not made, hence two calls in the first case. In the last case the reduce call succeeds,
    // but its sections hold only placeholders, so the parsed content is empty and the result is
    // none.
    const Case cases[] = {
        {"every chunk failed", {std::nullopt, QStringLiteral("   ")}, 2, "[MeetingSummary] все чанки не суммаризированы — саммари недоступно"},
        {"reduce failed", {QStringLiteral("a"), QStringLiteral("b"), std::nullopt}, 3, "[MeetingSummary] reduce не удался — саммари недоступно"},
        {"reduce only headers", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("САММАРИ: нет\nТЕЗИСЫ:\nнет\nЗАДАЧИ:\n- нет.")}, 3,
         "[MeetingSummary] 2 чанков"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModel model;
        model.nCtx = 1100;
        model.answers = c.answers;
        const SummaryRun r = summarize(model, {segment(QString(400, u'a')), segment(QString(400, u'b'))});
        EXPECT_FALSE(r.result.has_value());
        EXPECT_EQ(model.calls.size(), c.calls);
        // The filter matches a substring, so the last case can name only the start of the line
        // that goes on with the budget.
        EXPECT_FALSE(r.log.filter(QString::fromUtf8(c.line)).isEmpty()) << r.log.join(u'\n').toStdString();
    }
}

TEST(MeetingSummaryRun, AReduceInputOverTheBudgetIsFlagged) {
    ScriptedModel model;
    model.nCtx = 1100;
    model.answers = {QString(300, u'x'), QString(300, u'y'), QStringLiteral("САММАРИ: итог")};
    const SummaryRun r = summarize(model, {segment(QString(400, u'a')), segment(QString(400, u'b'))});
    // Each heading has 9 characters and a blank line of 2 line breaks separates the parts: 9 * 2 +
    // 600 + 2 = 620, over the budget of 512.
    const int length = int(QStringLiteral("Часть 1:\n").size() * 2 + 600 + 2);
    EXPECT_TRUE(r.log.contains(
        QStringLiteral("[MeetingSummary] ВНИМАНИЕ: reduce-вход (%1 симв.) превышает бюджет (512 симв.) — хвост локальных саммари будет обрезан")
            .arg(length)))
        << r.log.join(u'\n').toStdString();
    // Going over the budget is only logged. The reduce call is still made and its reply used.
    ASSERT_TRUE(r.result.has_value());
}

TEST(MeetingSummaryParse, ReadsTheSectionsOfTheReply) {
    struct Case {
        const char* name;
        QString reply;
        MeetingSummaryContent want;
    };
    // An expected task lists its text first and its owner second, the reverse of the "[owner]
    // text" form in the reply. Bullets may start with "-", "*" or "•", a task without brackets has
    // an empty owner, and placeholders such as "нет." or "—" are dropped. Continued paragraph
    // lines are joined with a space, but a reply without headers becomes the paragraph with its
    // line breaks kept.
    const Case cases[] = {
        {"full form",
         QStringLiteral("САММАРИ: Команда обсудила релиз.\nТЕЗИСЫ:\n- Релиз в пятницу\nЗАДАЧИ:\n- [Ты] подготовить заметки"),
         {QStringLiteral("Команда обсудила релиз."), {QStringLiteral("Релиз в пятницу")}, {{QStringLiteral("подготовить заметки"), QStringLiteral("Ты")}}}},
        {"lower-case headers and continued paragraph",
         QStringLiteral("саммари: Первая фраза.\nВторая фраза.\nтезисы:\n* пункт\n• ещё\nзадачи:\n- [ Анна ] позвонить"),
         {QStringLiteral("Первая фраза. Вторая фраза."), {QStringLiteral("пункт"), QStringLiteral("ещё")}, {{QStringLiteral("позвонить"), QStringLiteral("Анна")}}}},
        {"нет. dropped, нет as paragraph",
         QStringLiteral("САММАРИ: нет\nТЕЗИСЫ:\nнет.\nЗАДАЧИ:\n- написать письмо"),
         {QString(), {}, {{QStringLiteral("написать письмо"), QString()}}}},
        {"headerless reply", QStringLiteral("  Просто текст\nв две строки  "), {QStringLiteral("Просто текст\nв две строки"), {}, {}}},
        {"only headers and нет", QStringLiteral("САММАРИ: Нет.\nТЕЗИСЫ:\n- отсутствуют\nЗАДАЧИ:\n—"), {}},
        {"lines before any header are ignored", QStringLiteral("Вот ответ:\nСАММАРИ: итог"), {QStringLiteral("итог"), {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeetingSummaryContent got = MeetingSummary::parseReply(c.reply);
        EXPECT_EQ(got.paragraph, c.want.paragraph);
        EXPECT_EQ(got.bullets, c.want.bullets);
        EXPECT_EQ(got.actionItems, c.want.actionItems);
    }
    // Placeholders alone must count as empty, because that is what turns a reply into none in a
    // run.
    EXPECT_TRUE(MeetingSummary::parseReply(QStringLiteral("САММАРИ: Нет.\nТЕЗИСЫ:\n- отсутствуют")).isEmpty());
    EXPECT_FALSE(MeetingSummary::parseReply(QStringLiteral("x")).isEmpty());
}

}  // namespace
