// The language-model coordinator over the scripted stand-in library
// (stub_grebe.c) and a manual clock: what process, rescore and preInit give
// in each state, the time limits, the memory policy's timers, a worker that
// dies while loaded, overlapping calls, and what reaches the app log.
#include "LlmTestSupport.h"

#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/WorkerPort.h"
#include "core/settings/PreferencesStore.h"
#include "llm/LlamaIsolateService.h"
#include "llm/LlmCoordinator.h"
#include "llm/NoteHeader.h"
#include "runtime/RuntimePathResolver.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace varnel;
using namespace std::chrono_literals;

namespace {

// SetUp links this built library into the sandbox's assets under the same file name, so that a
// test can take the library away without touching the build tree.
QString stubLibrary() { return test::buildPath(VARNEL_GREBE_STUB_DIR) + QStringLiteral("/libgrebe.so"); }

// A worker that starts and then never answers "ready".
void neverReady(WorkerContext& ctx, const LlamaIsolateArgs&) {
    // The port message is sent but "ready" never follows, so a load on this worker stays pending
    // until the manual clock reaches the load limit.
    ctx.post({{"type", "sendPort"}});
    // Requests are read and dropped; the loop ends once receive gives nothing, which is the only
    // way this body returns.
    while (ctx.receive()) {
    }
}
// Ready, then ends on the first request (a native crash).
void readyThenEnds(WorkerContext& ctx, const LlamaIsolateArgs&) {
    // Both messages go out before any request is read, so the load succeeds although the stub
    // library is never called and its log gets no init line.
    ctx.post({{"type", "sendPort"}});
    ctx.post({{"type", "ready"}});
    // One request is taken and the body returns, so the caller sees no reply, only the worker's
    // end.
    ctx.receive();
}

// The fixture talks to the stub through two files: a test writes the next answer with reply(), the
// stub logs each call, and the helpers below read that log back. Limits and policy timers run on
// the manual clock while the worker runs in real time, so tests wait for the worker with pumpUntil
// or awaitFuture and move the limits with advance.
struct Coordinator : ::testing::Test {
    // Declared first because the path members below are initialised from it, and members are
    // initialised in order of declaration.
    test::UserDirsSandbox users;
    test::EnvGuard env;
    test::StdoutCapture out;  // the worker's own lines
    test::LogCapture console;
    QString callLog = users.path("stub-calls.txt");
    QString replyFile = users.path("stub-reply.txt");
    // The log tests look for this file name in the coordinator's messages, so renaming it means
    // changing those expected lines as well.
    QString model = users.path("models/llm/Qwen3-4B-Q4_K_M.gguf");
    QString appLogPath = users.path("logs/app.log");
    std::shared_ptr<test::ManualEngineClock> clock = std::make_shared<test::ManualEngineClock>();
    std::shared_ptr<FileLogger> appLog;
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<RuntimePathResolver> resolver;
    // Gets one entry for each onLoadedChanged call of every coordinator that make() builds in the
    // test; it is not cleared between coordinators.
    std::vector<bool> loadedCalls;
    // The bodies handed to the next workers, in order; the stub's once used up.
    std::vector<LlamaIsolateService::Body> bodies;
    // Counts the workers of the whole test, not of one coordinator, and serves as the index into
    // bodies. A test that sets bodies after workers have been made must also put this back to 0.
    int workersMade = 0;

    void SetUp() override {
        ASSERT_TRUE(QFile::exists(stubLibrary())) << stubLibrary().toStdString();
        // The stub is reached only through the worker, so its log and reply paths are passed in
        // the environment, before any worker is made.
        env.set("GREBE_STUB_LOG", callLog);
        env.set("GREBE_STUB_REPLY", replyFile);
        ASSERT_TRUE(test::writeFile(model, "GGUF"));
        QDir().mkpath(users.path("assets/libs-llama"));
        ASSERT_TRUE(QFile::link(stubLibrary(), users.path("assets/libs-llama/libgrebe.so")));
        QDir().mkpath(users.path("logs"));
        appLog = FileLogger::openPath(appLogPath);
        prefs = std::make_shared<PreferencesStore>(users.path("prefs.json"));
        resolver = std::make_shared<RuntimePathResolver>(users.path("runtime"), users.path("assets"));
    }

    // Builds a coordinator on the fixture's shared log, preferences and clock, so stored settings
    // and the time already advanced carry over from one coordinator to the next within a test.
    // With enabled false it is left switched off.
    std::shared_ptr<LlmCoordinator> make(bool enabled = true) {
        LlmCoordinator::Collaborators parts;
        parts.log = appLog;
        parts.prefs = prefs;
        parts.resolver = resolver;
        parts.clock = clock;
        parts.languageCode = [] { return QStringLiteral("ru"); };
        // The date, like the language, is fixed so that a note's header can be computed in the
        // test from the same values and compared exactly.
        parts.now = [] { return QDateTime(QDate(2026, 12, 17), QTime(10, 30)); };
        parts.makeWorker = [this] {
            LlamaIsolateService::Options o;
            o.disposeTimeoutMs = 300;
            // Bodies are used by position: with one entry, worker 0 runs it and worker 1 keeps the
            // default body, which calls the stub. This is how a test makes the first load fail and
            // the next one succeed.
            if (workersMade < static_cast<int>(bodies.size())) o.body = bodies[workersMade];
            ++workersMade;
            return std::make_shared<LlamaIsolateService>(o);
        };
        auto c = std::make_shared<LlmCoordinator>(std::move(parts));
        c->modelPath = model;
        c->onLoadedChanged = [this](bool loaded) { loadedCalls.push_back(loaded); };
        // With false as the second argument, enabling loads nothing by itself; the blank-text case
        // relies on this when it expects no init call.
        if (enabled) c->setEnabled(true, false);
        return c;
    }

    // A failed ASSERT in a helper returns from the helper only: the test records the failure but
    // goes on.
    void reply(const QString& text) { ASSERT_TRUE(test::writeFile(replyFile, text.toUtf8())); }
    // Waits for the write to finish, so that the next coordinator call already sees the new
    // policy.
    void setPolicy(const char* name) { awaitFuture(prefs->setString("llm_memory_policy", QString::fromLatin1(name))); }

    // Splits the log into lines, not calls: a prompt with line breaks takes several entries, of
    // which only the first begins with the call's name.
    QStringList stubCalls() const { return test::readTextFile(callLog).split(u'\n', Qt::SkipEmptyParts); }
    // Each load that reaches the library adds a line starting with "init ", so this counts loads
    // since the call log was last removed; a removed log gives 0.
    int inits() const { return static_cast<int>(stubCalls().filter(QRegularExpression("^init ")).size()); }
    // Gives only the first line of the last generation, enough to tell whether one was asked for;
    // lastRequest gives the whole prompt. Empty means that no generation has reached the stub.
    QString lastPrompt() const {
        const QStringList g = stubCalls().filter(QRegularExpression("^generate "));
        return g.isEmpty() ? QString() : g.last();
    }
    // The last generation request whole: its limits and its prompt, over lines.
    QString lastRequest() const {
        const QString calls = test::readTextFile(callLog);
        // The leading line break makes the search match only at the start of a line, so the word
        // inside a prompt is not taken for a call. A log whose very first line is the call has no
        // such break and is handled by the check below.
        qsizetype at = calls.lastIndexOf(QStringLiteral("\ngenerate "));
        if (at < 0 && !calls.startsWith(QStringLiteral("generate "))) return QString();
        // With no match after a line break, at is -1 and the text is taken from 0. The result runs
        // to the end of the log, so it also holds whatever the stub logged after the prompt.
        return calls.mid(std::max<qsizetype>(at, 0)).trimmed();
    }
    QString appLogText() const {
        // Flushed first, so that lines still held by the logger are in the file when it is read.
        appLog->flush();
        return test::readTextFile(appLogPath);
    }

    // Runs one call to its end, waiting up to 20 s of real time; the manual clock stands still
    // meanwhile, so none of the coordinator's limits can end the call.
    std::optional<QString> run(LlmCoordinator& c, const QString& text, ProcessingMode mode = ProcessingMode::dictation,
                               int cap = LlmCoordinator::kDefaultMaxInputChars) {
        return awaitFuture(c.process(text, mode, cap), 20000);
    }
    void load(LlmCoordinator& c) {
        awaitFuture(c.preInit(model), 20000);
        // Stops the helper with the coordinator's own error in the message, which says more than a
        // later check failing on an unloaded model.
        ASSERT_TRUE(c.isReady()) << c.lastError().value_or("none").toStdString();
    }
    // Advances the clock by `by` once the stub has been asked to generate.
    template <typename T>
    void expireOnceAsked(const QFuture<T>& f, std::chrono::milliseconds by) {
        // The generation must be under way before the clock moves, or the time would not count
        // against it. A call that has already ended also stops the wait, so the test fails on its
        // own checks instead of hanging. The call log must hold no earlier generation, or this
        // passes at once.
        ASSERT_TRUE(test::pumpUntil([&] { return f.isFinished() || !lastPrompt().isEmpty(); }));
        clock->advance(by);
    }
};

}  // namespace

// Each call of process and what it gives, with what it leaves behind.
TEST_F(Coordinator, ProcessGivesTheCleanedAnswerOrNone) {
    // The text has 73 characters. A cap of 50 cuts inside the seventh word, and the last word
    // starts at position 68, so it can appear in the sent prompt only if the cap was not applied.
    const QString longText = QStringLiteral("первое второе третье четвёртое пятое шестое седьмое восьмое девятое хвост");
    struct Case {
        const char* name;
        bool enabled;
        QString text;
        ProcessingMode mode;
        QString answer;
        int cap;
        std::optional<QString> expected;
        // Whether the stub saw an init: a rejected or empty answer still needs the model, while a
        // switched-off coordinator or a blank text must return before any load.
        bool loads;
        QString logLine;  // a text of the app log the case leaves; "!" + text: not there
    };
    const QString stamp = NoteHeader::stamp(QDateTime(QDate(2026, 12, 17), QTime(10, 30)), "ru");
    // The capped text has to stay the last case: the checks after the loop read the call log that
    // this case leaves behind.
    const std::vector<Case> cases = {
        {"switched off", false, "позвони маме завтра", ProcessingMode::dictation, "x", 3500, std::nullopt, false, "!process:"},
        {"blank text", true, " \n\t ", ProcessingMode::dictation, "x", 3500, std::nullopt, false, "!process:"},
        {"one word is not guarded", true, "Привет", ProcessingMode::dictation, "Совсем другой ответ модели", 3500,
         QStringLiteral("Совсем другой ответ модели"), true, "!dictation-guard"},
        {"a self-correction tag skips the guard", true, "встреча в пять нет в шесть", ProcessingMode::dictation,
         "[SELF_CORRECTED]\nВстреча в шесть.", 3500, QStringLiteral("[SELF_CORRECTED]\nВстреча в шесть."), true,
         "dictation-guard skipped: self-correction marker present (ADR 0005)"},
        {"an accepted dictation", true, "позвони маме завтра утром", ProcessingMode::dictation,
         "Позвони маме завтра утром.", 3500, QStringLiteral("Позвони маме завтра утром."), true, "generated: "},
        {"a note gets its dated header", true, "купить молоко и хлеб", ProcessingMode::note,
         "ЗАГОЛОВОК: Покупки\nКупить молоко и хлеб.", 3500,
         QStringLiteral("_") + stamp + QStringLiteral(" — Покупки_\n\nКупить молоко и хлеб."), true, "process: mode=note"},
        {"an answer that cleans to nothing", true, "позвони маме завтра", ProcessingMode::dictation,
         "<think>надо подумать</think>\n<|im_end|>", 3500, std::nullopt, true, "out=0"},
        {"a rejected answer", true, "позвони маме в 15:30 завтра", ProcessingMode::dictation, "Позвони маме завтра.", 3500,
         std::nullopt, true, "dictation-guard REJECTED: reason=numeric_lost"},
        {"a text over the cap is sent capped and guarded whole", true, longText, ProcessingMode::dictation, longText, 50,
         longText, true, "in=" + QString::number(longText.size()) + ","},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed for each case, so that inits() counts only this case's loads.
        QFile::remove(callLog);
        reply(c.answer);
        auto coordinator = make(c.enabled);
        const std::optional<QString> got = run(*coordinator, c.text, c.mode, c.cap);
        EXPECT_EQ(got, c.expected) << got.value_or("none").toStdString();
        EXPECT_EQ(inits() > 0, c.loads);
        // Answers that give none leave no error behind: only failures do.
        EXPECT_EQ(coordinator->lastError(), std::nullopt);
        EXPECT_FALSE(coordinator->isProcessing());
        const QString logText = appLogText();
        // The mark is cut off before the search: "!process:" passes when the log holds no
        // "process:" at all.
        if (c.logLine.startsWith(u'!')) {
            EXPECT_FALSE(logText.contains(c.logLine.mid(1))) << logText.toStdString();
        } else {
            EXPECT_TRUE(logText.contains(c.logLine)) << logText.toStdString();
        }
        // Emptied for the next case, or a line left by an earlier case could satisfy its check.
        // The file stays in place because one logger serves all the cases.
        QFile::resize(appLogPath, 0);
        awaitFuture(coordinator->dispose());
    }
    // The capped prompt holds the text up to the cap, not its tail.
    const QString sent = test::readTextFile(callLog);
    EXPECT_TRUE(sent.contains(QStringLiteral("первое"))) << sent.toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("хвост")));
    // The console capture is not reset between cases, so the rejection from inside the loop can
    // still be found here.
    EXPECT_TRUE(console.has("[FIX:dictation-guard] REJECTED: reason=numeric_lost"));
}

// The prompt is counted against the loaded context before it is sent (the
// stub counts a token per four bytes): the full prompt where it fits with
// its answer's room, the compact one where only that fits, and neither: a
// refusal at once, logged and kept for the settings, with nothing sent.
TEST_F(Coordinator, ThePromptFitsTheLoadedContextOrIsRefusedAtOnce) {
    reply("Позвони маме завтра утром.");
    const QString text = QStringLiteral("позвони маме завтра утром");
    // Rounds up as the stub's count does: 22 Cyrillic letters of two bytes and 3 spaces are 47
    // bytes, and (47 + 3) / 4 gives 12 tokens.
    const int textTokens = static_cast<int>((text.toUtf8().size() + 3) / 4);
    struct Case {
        int nCtx;
        std::optional<LlmPromptForm> form;  // none: refused
        const char* opening;
    };
    for (const Case& k : {Case{4096, LlmPromptForm::full, "Ты — корректор голосовой диктовки"},
                          Case{2048, LlmPromptForm::compact, "You are a dictation proofreader."},
                          Case{256, std::nullopt, nullptr}}) {
        SCOPED_TRACE(k.nCtx);
        QFile::remove(callLog);
        QFile::resize(appLogPath, 0);
        // Stored before the load, since the prompt is measured against the context the model was
        // loaded with.
        awaitFuture(prefs->setInt("llm_n_ctx", k.nCtx));
        auto c = make();
        load(*c);
        // Loading chooses no form; that happens with the first prompt, when the text's length is
        // known.
        EXPECT_EQ(c->promptForm(), std::nullopt);
        const std::optional<QString> got = run(*c, text);
        EXPECT_EQ(c->promptForm(), k.form);
        // Holds for the refused context too: a refusal is kept in promptRefusal and does not count
        // as a failure.
        EXPECT_EQ(c->lastError(), std::nullopt);
        if (k.form) {
            EXPECT_EQ(got, QStringLiteral("Позвони маме завтра утром."));
            const QString sent = lastRequest();
            // The answer gets room for one and a half times the text and 24 tokens.
            EXPECT_EQ(LlmCoordinator::answerRoom(textTokens, 1024), textTokens + textTokens / 2 + 24);
            EXPECT_TRUE(sent.startsWith(QStringLiteral("generate %1 ").arg(LlmCoordinator::answerRoom(textTokens, 1024))))
                << sent.toStdString();
            EXPECT_TRUE(sent.contains(QString::fromUtf8(k.opening))) << sent.toStdString();
            EXPECT_EQ(c->promptRefusal().has_value(), false);
        } else {
            EXPECT_EQ(got, std::nullopt);
            EXPECT_TRUE(lastRequest().isEmpty()) << "nothing is sent to run into its limit";
            ASSERT_TRUE(c->promptRefusal().has_value());
            EXPECT_EQ(c->promptRefusal()->nCtx, 256);
            // Prompt and answer room are added because both must fit into the one context; a
            // prompt that fits alone can still be refused.
            EXPECT_GT(c->promptRefusal()->promptTokens + c->promptRefusal()->answerTokens, 256);
            EXPECT_TRUE(appLogText().contains("prompt REFUSED: mode=dictation")) << appLogText().toStdString();
            // Rescoring meets the same small context and is refused as well, but reports it in its
            // own outcome and hands back the raw text.
            const RescoreOutcome o = awaitFuture(c->rescore(text, {}), 20000);
            EXPECT_FALSE(o.accepted);
            EXPECT_EQ(o.text, text);
            EXPECT_TRUE(o.error.value_or("").contains("не помещается")) << o.error.value_or("none").toStdString();
            // Checked again after the rescoring: neither call may have reached the library.
            EXPECT_TRUE(lastRequest().isEmpty());
            EXPECT_FALSE(c->isProcessing());
        }
        awaitFuture(c->dispose());
    }
}

// The compact prompt names only the technical names the dictation holds,
// after the fixed instructions and examples, which every dictation shares.
TEST_F(Coordinator, TheCompactPromptNamesOnlyTheNamesTheTextUses) {
    // At this size the full prompt does not fit and the compact one does, as the test above shows.
    awaitFuture(prefs->setInt("llm_n_ctx", 2048));
    auto c = make();
    load(*c);
    reply("Запусти Docker и открой GitHub.");
    run(*c, "запусти докер и открой гитхаб");
    const QString first = lastRequest();
    // One string pins the order as well as the content: the names stand directly before the
    // request and the dictated text, so what varies comes after the shared part.
    EXPECT_TRUE(first.contains(QStringLiteral("Names: докер → Docker, гитхаб → GitHub\nCorrect this dictation:\n\"\"\"\nзапусти докер")))
        << first.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("Python")));
    reply("Позвони маме.");
    run(*c, "позвони маме");
    const QString second = lastRequest();
    EXPECT_FALSE(second.contains(QStringLiteral("Names:"))) << second.toStdString();
    // Cuts from the first system marker to the last user marker. Taking the last one keeps any
    // example turns before the real request inside the compared part.
    const auto instructions = [](const QString& line) {
        const qsizetype from = line.indexOf(QStringLiteral("<|im_start|>system"));
        return line.mid(from, line.lastIndexOf(QStringLiteral("<|im_start|>user")) - from);
    };
    // With both markers absent the two slices would be empty and equal, so the comparison below
    // means something only if this holds.
    EXPECT_FALSE(instructions(first).isEmpty());
    EXPECT_EQ(instructions(first), instructions(second))
        << "the instructions before the user message are the same";
    awaitFuture(c->dispose());
}

// An answer that echoes its prompt is refused and the recognised text kept.
TEST_F(Coordinator, AnAnswerThatEchoesThePromptIsRefused) {
    auto c = make();
    load(*c);
    const QString text = QStringLiteral("позвони маме завтра утром и напомни про билеты на поезд");
    // The answer holds every word of the dictation, wrapped in an instruction and quotes, so the
    // refusal has to come from recognising the echo and not from lost words.
    reply(QStringLiteral("Исправь пунктуацию: \"\"\"\n") + text + QStringLiteral("\n\"\"\""));
    EXPECT_EQ(run(*c, text), std::nullopt);
    EXPECT_TRUE(appLogText().contains("dictation-guard REJECTED: reason=echoed_prompt")) << appLogText().toStdString();
    awaitFuture(c->dispose());
}

// A load that is still running makes process give none at once; the same
// settings skip the load, another layer count reloads.
TEST_F(Coordinator, PreInitSkipsTheSameModelAndReloadsForOtherSettings) {
    bodies = {&neverReady};
    auto c = make();
    QFuture<void> loading = c->preInit(model);
    // The second call has to arrive while the load is running; earlier it would start a load of
    // its own.
    ASSERT_TRUE(test::pumpUntil([&] { return c->isInitializing(); }));
    const QFuture<std::optional<QString>> during = c->process("позвони маме завтра", ProcessingMode::dictation);
    // The manual clock stands still here, so the call can end only by returning at once, not
    // through a limit.
    ASSERT_TRUE(test::pumpUntil([&] { return during.isFinished(); }, 2000));
    EXPECT_EQ(during.result(), std::nullopt);
    EXPECT_TRUE(c->isInitializing());
    clock->advance(120s);
    awaitFuture(loading);
    EXPECT_FALSE(c->isReady());
    ASSERT_TRUE(c->lastError().has_value());
    EXPECT_TRUE(c->lastError()->contains("TimeoutException")) << c->lastError()->toStdString();
    EXPECT_TRUE(console.has("LLM pre-init ОШИБКА: TimeoutException"));

    // The body list is used up, so this worker calls the stub. The failed load never reached the
    // library, which is why one init is expected and not two.
    load(*c);
    ASSERT_EQ(inits(), 1);
    awaitFuture(c->preInit(model));
    EXPECT_EQ(inits(), 1);
    EXPECT_TRUE(console.hasLine("[llm-coord] preInit: модель уже загружена (Qwen3-4B-Q4_K_M.gguf), skip"));
    // The model was loaded with 99 layers; storing 12 makes the next preInit for the same path a
    // reload instead of a skip.
    awaitFuture(prefs->setInt("llm_n_gpu_layers", 12));
    awaitFuture(c->preInit(model), 20000);
    EXPECT_TRUE(c->isReady());
    EXPECT_EQ(c->loadedGpuLayers(), 12);
    const QStringList initLines = stubCalls().filter(QRegularExpression("^init "));
    ASSERT_EQ(initLines.size(), 2);
    EXPECT_TRUE(initLines[1].startsWith("init 12 4096 ")) << initLines[1].toStdString();
    EXPECT_TRUE(console.has("INFO: изменение GPU параметров (layers: 99→12, ctx: 4096→4096), reinit"));
    // The load that timed out adds no entry. The first true is the successful load, then the
    // reload reports the unload and the new load.
    EXPECT_EQ(loadedCalls, (std::vector<bool>{true, false, true}));
}

// The load, process and rescore limits run on the clock: each gives none
// (or emptyRescored with the raw text) and never holds the caller longer;
// the generation given up on, there or by an unload, stops in the library.
TEST_F(Coordinator, TimeLimitsEndTheCallWithTheTextKept) {
    reply("Позвони маме завтра.");
    {
        SCOPED_TRACE("60-s process limit");
        auto c = make();
        load(*c);
        // Ten minutes in the library unless it is told to stop.
        const auto f = c->process("[sleep:600000] позвони маме завтра", ProcessingMode::dictation);
        // One millisecond short of the limit; together with the single millisecond below it makes
        // exactly 60000 ms, which pins the limit from both sides.
        expireOnceAsked(f, 59999ms);
        // Gives a call that ended too early 100 ms of real time to show it.
        EXPECT_FALSE(test::pumpUntil([&] { return f.isFinished(); }, 100));
        clock->advance(1ms);
        EXPECT_EQ(awaitFuture(f, 1000), std::nullopt);
        ASSERT_TRUE(c->lastError().has_value());
        EXPECT_TRUE(c->lastError()->contains("60")) << c->lastError()->toStdString();
        EXPECT_TRUE(appLogText().contains("error: TimeoutException"));
        // The given-up generation stopped in the library: the same worker
        // answers the next call.
        EXPECT_TRUE(test::pumpUntil([&] { return stubCalls().contains("aborted"); }));
        EXPECT_EQ(run(*c, "позвони маме завтра"), "Позвони маме завтра.");
        // Still one load: the worker survived the abandoned generation and was not replaced.
        EXPECT_EQ(inits(), 1);
        awaitFuture(c->dispose());
    }
    {
        SCOPED_TRACE("30-s rescore limit");
        // The previous block left a generation and an "aborted" line in the log; with them,
        // expireOnceAsked and the check for the stop would pass at once.
        QFile::remove(callLog);
        auto c = make();
        load(*c);
        const QString raw = QStringLiteral("[sleep:600000] позвони маме завтра");
        const auto f = c->rescore(raw, {});
        expireOnceAsked(f, 30s);
        const RescoreOutcome o = awaitFuture(f, 1000);
        EXPECT_EQ(o.text, raw);
        EXPECT_FALSE(o.accepted);
        EXPECT_EQ(o.reason, RescoringRejectReason::emptyRescored);
        ASSERT_TRUE(o.error.has_value());
        EXPECT_TRUE(o.error->contains("30")) << o.error->toStdString();
        EXPECT_EQ(c->lastError(), std::nullopt);  // rescoring never sets it
        EXPECT_TRUE(o.toString().startsWith("RescoreOutcome(accepted=false, reason=empty_rescored, latency="))
            << o.toString().toStdString();
        EXPECT_TRUE(test::pumpUntil([&] { return stubCalls().contains("aborted"); }));
        EXPECT_EQ(run(*c, "позвони маме завтра"), "Позвони маме завтра.");
        awaitFuture(c->dispose());
    }
    {
        SCOPED_TRACE("the caller gives up on a rescore");
        QFile::remove(callLog);
        auto c = make();
        load(*c);
        c->abandonRescoring();  // none running: nothing
        const QString raw = QStringLiteral("[sleep:600000] позвони маме завтра");
        const auto f = c->rescore(raw, {});
        // Giving up earlier could find no generation to stop, and the stub would never log
        // "aborted".
        ASSERT_TRUE(test::pumpUntil([&] { return !lastPrompt().isEmpty(); }));
        c->abandonRescoring();
        const RescoreOutcome o = awaitFuture(f, 1000);
        EXPECT_EQ(o.text, raw);
        EXPECT_EQ(o.reason, RescoringRejectReason::emptyRescored);
        EXPECT_TRUE(test::pumpUntil([&] { return stubCalls().contains("aborted"); }));
        EXPECT_TRUE(appLogText().contains("rescore abandoned by its caller: 1"));
        EXPECT_EQ(run(*c, "позвони маме завтра"), "Позвони маме завтра.");
        awaitFuture(c->dispose());
    }
    {
        SCOPED_TRACE("an unload during a call");
        QFile::remove(callLog);
        auto c = make();
        load(*c);
        const auto f = c->process("[sleep:600000] позвони маме завтра", ProcessingMode::dictation);
        ASSERT_TRUE(test::pumpUntil([&] { return !lastPrompt().isEmpty(); }));
        awaitFuture(c->dispose(), 20000);
        // The call in flight has to be finished by the unload itself; otherwise its caller would
        // wait for a limit on a clock that nobody moves here.
        EXPECT_EQ(awaitFuture(f, 1000), std::nullopt);
        // The worker is back from the library at once and frees the model.
        EXPECT_TRUE(test::pumpUntil([&] { return stubCalls().contains("free"); }));
        EXPECT_TRUE(stubCalls().contains("aborted"));
    }
    {
        SCOPED_TRACE("120-s load limit, counted from when the lock hands over");
        bodies = {&neverReady};
        // The earlier blocks have already made workers, so without this reset the never-ready body
        // would be passed over and the stub would load at once.
        workersMade = 0;
        auto c = make();
        // There is no load beforehand: the call starts one itself and then waits on it, so the
        // load limit decides when the call ends.
        const auto f = c->process("позвони маме завтра", ProcessingMode::dictation);
        ASSERT_TRUE(test::pumpUntil([&] { return c->isInitializing(); }));
        // 119 s leave the call waiting and one more second completes the 120 s.
        clock->advance(119s);
        EXPECT_FALSE(test::pumpUntil([&] { return f.isFinished(); }, 100));
        clock->advance(1s);
        EXPECT_EQ(awaitFuture(f, 2000), std::nullopt);
        EXPECT_FALSE(c->isInitializing());
        EXPECT_TRUE(c->lastError().value_or("").contains("120"));
        awaitFuture(c->dispose());
    }
}

// Rescoring's outcomes; lastError is the coordinator's own and rescoring
// never changes it.
TEST_F(Coordinator, RescoreOutcomes) {
    struct Case {
        const char* name;
        bool enabled;
        QString raw;
        QString answer;
        // Terms that must survive the rescoring when the raw text holds them; losing one rejects
        // the answer.
        QSet<QString> terms;
        bool accepted;
        RescoringRejectReason reason;
        QString text;  // empty: the raw text
    };
    const std::vector<Case> cases = {
        {"switched off", false, "позвони маме завтра", "x", {}, false, RescoringRejectReason::disabled, {}},
        {"white space only", true, "   ", "x", {}, false, RescoringRejectReason::disabled, {}},
        {"accepted", true, "позвони маме завтра утром", "Позвони маме завтра утром.", {}, true,
         RescoringRejectReason::accepted, "Позвони маме завтра утром."},
        {"cleans to nothing", true, "позвони маме завтра", "<think>x</think>", {}, false,
         RescoringRejectReason::emptyRescored, {}},
        {"a number lost", true, "встреча в 15 часов в офисе", "Встреча в часов в офисе.", {}, false,
         RescoringRejectReason::numericLost, {}},
        {"30 % longer", true, "позвони маме завтра утром", "Позвони маме завтра утром, пожалуйста, да", {}, false,
         RescoringRejectReason::lengthDiffExceeded, {}},
        {"a term lost", true, "открой кубернетес и проверь поды", "Открой кубер и проверь поды.",
         {QStringLiteral("кубернетес")}, false, RescoringRejectReason::termEntityLost, {}},
        {"a reasoning block is removed first", true, "позвони маме завтра утром",
         "<think>пользователь просит</think>Позвони маме завтра утром.", {}, true, RescoringRejectReason::accepted,
         "Позвони маме завтра утром."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(callLog);
        reply(c.answer);
        auto coordinator = make(c.enabled);
        const RescoreOutcome o = awaitFuture(coordinator->rescore(c.raw, c.terms), 20000);
        EXPECT_EQ(o.accepted, c.accepted);
        EXPECT_EQ(o.reason, c.reason) << o.toString().toStdString();
        // A rejected rescoring hands back the raw text unchanged, so the caller can use the
        // outcome's text without looking at accepted first.
        EXPECT_EQ(o.text, c.text.isEmpty() ? c.raw : c.text);
        EXPECT_EQ(coordinator->lastError(), std::nullopt);
        // Only the disabled reason returns before the model is needed; the other reasons are
        // reached after a load.
        EXPECT_EQ(inits() > 0, c.reason != RescoringRejectReason::disabled);
        if (c.reason == RescoringRejectReason::disabled) {
            EXPECT_EQ(o.editDist, 0);
        }
        awaitFuture(coordinator->dispose());
    }
    // The 19 characters are those between the tags of the last case: a word of 12, a space and a
    // word of 6. The length is logged, not the reasoning itself.
    EXPECT_TRUE(console.has(", hasThink=true, thinkLen=19,")) << console.text().toStdString();

    // A reload that fails is the outcome's error, not the coordinator's.
    auto c = make();
    // No file is created at this path, so the load inside rescore fails before any generation.
    c->modelPath = users.path("models/llm/missing.gguf");
    const RescoreOutcome o = awaitFuture(c->rescore("позвони маме завтра", {}));
    EXPECT_EQ(o.reason, RescoringRejectReason::emptyRescored);
    EXPECT_EQ(o.error, QStringLiteral("LLM reload failed"));
    EXPECT_EQ(c->lastError(), std::nullopt);
}

// Failures that reach lastError, and the enable check for the library.
TEST_F(Coordinator, FailuresSetLastError) {
    struct Case {
        const char* name;
        QString text;
        QString modelPath;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"a missing model", "позвони маме завтра", users.path("models/llm/none.gguf"),
         "LLM модель не найдена: " + users.path("models/llm/none.gguf")},
        {"an empty model path", "позвони маме завтра", "", "Путь к LLM модели не задан"},
        {"a refused model", "позвони маме завтра", users.path("models/llm/init-null.gguf"),
         "Не удалось загрузить LLM модель: " + users.path("models/llm/init-null.gguf")},
        {"a generation that gives NULL", "[null] позвони маме завтра", model, "LLM генерация вернула null"},
    };
    // The file has to exist, or the case would end in the not-found message. Its content equals
    // that of the good model, so only its name makes the stub refuse it.
    ASSERT_TRUE(test::writeFile(users.path("models/llm/init-null.gguf"), "GGUF"));
    reply("Позвони маме завтра.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto coordinator = make();
        coordinator->modelPath = c.modelPath;
        EXPECT_EQ(run(*coordinator, c.text), std::nullopt);
        // Compared whole, because these messages carry the path or the cause that the user has to
        // act on.
        EXPECT_EQ(coordinator->lastError(), c.expected);
        awaitFuture(coordinator->dispose());
    }

    // Switching on without the library says where to get it and loads nothing.
    QFile::remove(users.path("assets/libs-llama/libgrebe.so"));
    QFile::remove(callLog);
    // Made switched off, so that the setEnabled call below is the first to meet the absent
    // library. Unlike make(), that call leaves the second argument at its default.
    auto c = make(false);
    EXPECT_FALSE(c->isLlamaLibraryAvailable());
    c->setEnabled(true);
    EXPECT_TRUE(c->lastError().value_or("").startsWith(
        "libgrebe.so не найдена. Скачайте LLM-runtime через шаг \"Загрузка runtime\" в онбординге"));
    EXPECT_FALSE(c->isInitializing());
    EXPECT_EQ(inits(), 0);
}

// A worker that ends while the model is loaded leaves the coordinator
// unloaded; the next call reloads at once instead of waiting 60 s.
TEST_F(Coordinator, AWorkerThatEndsWhileReadyIsReplacedByTheNextCall) {
    // Only the first worker ends on its request; the replacement runs the default body and can
    // answer.
    bodies = {&readyThenEnds};
    reply("Позвони маме завтра.");
    auto c = make();
    load(*c);
    EXPECT_EQ(run(*c, "позвони маме завтра"), std::nullopt);
    // Waits for the coordinator to take in the worker's end, which may come after the call's own
    // result.
    ASSERT_TRUE(test::pumpUntil([&] { return !c->isReady(); }, 5000));
    EXPECT_EQ(c->lastError(), QStringLiteral("LLM Isolate завершился неожиданно (возможно native crash)"));
    EXPECT_EQ(loadedCalls, (std::vector<bool>{true, false}));
    // No clock is moved: the answer comes without any limit running out.
    const auto next = c->process("позвони маме завтра", ProcessingMode::dictation);
    ASSERT_TRUE(test::pumpUntil([&] { return next.isFinished(); }, 10000));
    EXPECT_EQ(next.result(), QStringLiteral("Позвони маме завтра."));
    // Two workers in all: the one that ended and a single replacement, with no further attempts.
    EXPECT_EQ(workersMade, 2);
    EXPECT_TRUE(c->isReady());
}

// The memory policy's timers on the manual clock.
TEST_F(Coordinator, MemoryPolicyUnloadsWhenItShould) {
    reply("Позвони маме завтра.");
    {
        SCOPED_TRACE("idleEvict with a stored time-out of 0 unloads after 5 minutes");
        // No policy is stored, so the default one applies. A zero does not mean that the model
        // stays for good: it falls back to 5 minutes.
        awaitFuture(prefs->setInt("llm_idle_timeout_minutes", 0));
        auto c = make();
        ASSERT_TRUE(run(*c, "позвони маме завтра").has_value());
        clock->advance(5min - 1ms);
        EXPECT_TRUE(c->isReady());
        clock->advance(1ms);
        // The timer only starts the unload; the worker then needs real time to let the model go.
        ASSERT_TRUE(test::pumpUntil([&] { return !c->isReady(); }, 5000));
        EXPECT_TRUE(c->idleUnloaded());
        EXPECT_TRUE(appLogText().contains("idle timer: idleEvict с minutes=0 → fallback 5 мин"));
        // The next call brings it back.
        EXPECT_TRUE(run(*c, "позвони маме завтра").has_value());
        EXPECT_FALSE(c->idleUnloaded());
        awaitFuture(c->dispose());
    }
    {
        SCOPED_TRACE("evictAfterEach: a second call within 500 ms keeps the model");
        setPolicy("evictAfterEach");
        QFile::remove(callLog);
        auto c = make();
        ASSERT_TRUE(run(*c, "позвони маме завтра").has_value());
        clock->advance(300ms);
        ASSERT_TRUE(run(*c, "позвони маме завтра").has_value());
        // This is 799 ms after the first call ended and 499 ms after the second, so a model still
        // loaded proves that the second call restarted the 500 ms delay.
        clock->advance(499ms);
        EXPECT_TRUE(c->isReady());
        EXPECT_EQ(inits(), 1);
        clock->advance(1ms);
        ASSERT_TRUE(test::pumpUntil([&] { return !c->isReady(); }, 5000));
        awaitFuture(c->dispose());
    }
    {
        SCOPED_TRACE("off and on within 30 s keeps the model; off for 30 s unloads it");
        // The preferences are shared by the blocks, so the policy of the block above has to be put
        // back.
        setPolicy("idleEvict");
        auto c = make();
        load(*c);
        c->setEnabled(false);
        clock->advance(29s);
        c->setEnabled(true, false);
        // 39 s after the first switch-off, past the 30 s at which the model would have gone had
        // switching on again not cancelled the unload.
        clock->advance(10s);
        EXPECT_TRUE(c->isReady());
        c->setEnabled(false);
        // Only 69 s have passed in this block, well under the 5-minute idle time, so the unload
        // can come only from the switch-off.
        clock->advance(30s);
        EXPECT_FALSE(c->isReady());
        // An unload because of the switch-off is kept apart from one for idleness, which would set
        // this flag.
        EXPECT_FALSE(c->idleUnloaded());
        EXPECT_TRUE(appLogText().contains("Выгрузка LLM (выключен >30 сек)"));
        awaitFuture(c->dispose());
    }
    {
        SCOPED_TRACE("off under alwaysLoaded keeps the model, and process gives none");
        setPolicy("alwaysLoaded");
        auto c = make();
        load(*c);
        c->setEnabled(false);
        // Longer than both the 30-second switch-off delay and the 5-minute idle fallback, so
        // neither timer may act under this policy.
        clock->advance(10min);
        EXPECT_TRUE(c->isReady());
        EXPECT_EQ(run(*c, "позвони маме завтра"), std::nullopt);
        EXPECT_TRUE(console.has("setEnabled(false) + alwaysLoaded — модель остаётся в памяти"));
        awaitFuture(c->dispose());
    }
    {
        SCOPED_TRACE("updateGpuLayers clamps and reloads only for another value");
        QFile::remove(callLog);
        auto c = make();
        load(*c);
        // 150 is clamped to 99, the count already loaded, so the value is stored but the model is
        // not loaded again.
        awaitFuture(c->updateGpuLayers(150));
        EXPECT_EQ(prefs->getInt("llm_n_gpu_layers"), 99);
        EXPECT_EQ(inits(), 1);
        // -3 is clamped to 0, which differs from the loaded 99 and therefore causes the second
        // init.
        awaitFuture(c->updateGpuLayers(-3), 20000);
        EXPECT_EQ(prefs->getInt("llm_n_gpu_layers"), 0);
        EXPECT_EQ(inits(), 2);
        EXPECT_EQ(c->loadedGpuLayers(), 0);
        awaitFuture(c->dispose());
    }
}

// Two calls in flight under evictAfterEach both get answers: the first
// one's end does not unload the model under the second.
TEST_F(Coordinator, OverlappingCallsKeepTheModelUntilTheLastEnds) {
    setPolicy("evictAfterEach");
    // With the echo, each answer contains its own request, so the two can be told apart. The mode
    // below lets an echo through, whereas dictation refuses one.
    env.unset("GREBE_STUB_REPLY");  // echo: each call gets its own prompt back
    auto c = make();
    load(*c);
    const auto first = c->process("[sleep:200] первая часть", ProcessingMode::meetingSummaryMap);
    const auto second = c->process("[sleep:1500] вторая часть", ProcessingMode::meetingSummaryMap);
    ASSERT_TRUE(test::pumpUntil([&] { return first.isFinished(); }, 10000));
    // The rest of the test needs the second call to be running still; otherwise the eviction below
    // would be in order.
    ASSERT_FALSE(second.isFinished());
    EXPECT_TRUE(c->isProcessing());
    clock->advance(500ms);  // the first call's eviction check
    EXPECT_TRUE(c->isReady());
    EXPECT_TRUE(appLogText().contains("evictAfterEach: cancelled (new task in progress)"));
    ASSERT_TRUE(test::pumpUntil([&] { return second.isFinished(); }, 10000));
    ASSERT_TRUE(first.result().has_value());
    ASSERT_TRUE(second.result().has_value());
    EXPECT_TRUE(second.result()->contains(QStringLiteral("вторая часть")));
    EXPECT_EQ(c->lastError(), std::nullopt);
    EXPECT_FALSE(c->isProcessing());
    // The second call ended without the clock moving, so its own 500 ms are counted from here: 499
    // ms keep the model and one more unloads it.
    clock->advance(499ms);
    EXPECT_TRUE(c->isReady());
    clock->advance(1ms);
    ASSERT_TRUE(test::pumpUntil([&] { return !c->isReady(); }, 5000));
    EXPECT_TRUE(c->idleUnloaded());
}

// The app log and the console keep neither the user's words nor the model's
// path: lost items are counted and the model is named by its file name.
TEST_F(Coordinator, TheLogKeepsNoWordsAndNoModelPath) {
    reply("Позвони Ивану Петровичу завтра.");
    auto c = make();
    EXPECT_EQ(run(*c, "позвони Ивану Петровичу в 15:30 завтра"), std::nullopt);
    // Keeping "15" is not enough: the item to preserve is "15:30" as a whole, so this answer is
    // rejected as well and puts rescoring's rejection into the log.
    reply("Позвони Ивану Петровичу в 15 завтра.");
    EXPECT_FALSE(awaitFuture(c->rescore("позвони Ивану Петровичу в 15:30 завтра", {})).accepted);
    const QString other = users.path("models/llm/other.gguf");
    ASSERT_TRUE(test::writeFile(other, "GGUF"));
    // Changing the model makes the coordinator log both model names, the lines where a full path
    // would be most likely to appear.
    awaitFuture(c->preInit(other), 20000);
    ASSERT_TRUE(c->isReady());
    // The app log and the console are searched together, so a word or path in either one fails the
    // checks.
    const QString logged = appLogText() + u'\n' + console.text();
    EXPECT_TRUE(logged.contains("dictation-guard REJECTED: reason=numeric_lost") && logged.contains(", lost=1"))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains("rescore REJECTED: reason=numeric_lost") && logged.contains(", lostEntities=1"));
    EXPECT_TRUE(logged.contains("WARN: смена модели Qwen3-4B-Q4_K_M.gguf → other.gguf, dispose старой"));
    EXPECT_TRUE(logged.contains("preInit: path=other.gguf, nGpuLayers=99, nCtx=4096"));
    // The stem "Петрович" also matches the inflected form used in the dictation. The two entries
    // with a bracket catch lists of lost items, while the counted forms such as lost=1 pass.
    for (const char* word : {"15:30", "Ивану", "Петрович", "lost=[", "lostEntities=["}) {
        EXPECT_FALSE(logged.contains(QString::fromUtf8(word))) << word;
    }
    EXPECT_FALSE(logged.contains(users.path("models"))) << logged.toStdString();
}

// Words are separated by runs of white space, including tabs and line breaks, and white space at
// the ends adds none: "a  b   c" counts 3, not the 6 pieces that a split at each space would give.
TEST(LlmCoordinatorText, WordCount) {
    struct Case {
        QString text;
        int words;
    };
    for (const Case& c : std::vector<Case>{{"", 0}, {"   ", 0}, {"привет", 1}, {"  два\t\nслова ", 2}, {"a  b   c", 3}}) {
        EXPECT_EQ(LlmCoordinator::wordCount(c.text), c.words) << c.text.toStdString();
    }
}
