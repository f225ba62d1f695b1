// The language-model client and worker on the scripted stand-in library
// (stub_grebe.c): every failure text, the time limits, stale replies,
// dispose, the integrity gate, and what reaches the library.
#include "LlmTestSupport.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Json.h"
#include "core/WorkerPort.h"
#include "llm/LlamaIsolateService.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryIntegrityVerifier.h"
#include "runtime/LlmBindings.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::StdoutCapture;

namespace {

QString stubFolder() { return test::buildPath(VARNEL_GREBE_STUB_DIR); }

template <typename T>
QString failureOf(QFuture<T> f, int ms = 20000) {
    // Turns a failed future into its message, for futures of any result type. A future that
    // succeeds gives "<no failure>", so a comparison with an expected text fails visibly.
    try {
        awaitFuture(f, ms);
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return QStringLiteral("<no failure>");
}

QStringList stubCalls(const QString& log) {
    QFile f(log);
    // No log yet means no call yet, which lets tests poll this while the worker is still starting.
    // The stub writes one line per call.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Members are built in this order: the call log's path needs the sandbox first. Two outputs are
// captured apart, stdout in `out` and the application log in `appLog`, because some tests check
// that lines reach one and not the other.
struct LlamaStub : ::testing::Test {
    test::UserDirsSandbox users;
    QString callLog = users.path("stub-calls.txt");
    test::EnvGuard env;
    StdoutCapture out;
    test::LogCapture appLog;

    void SetUp() override {
        // Stops here when the stub is not built, instead of letting each test fail with a load
        // error.
        ASSERT_TRUE(QFile::exists(stubFolder() + "/libgrebe.so")) << stubFolder().toStdString();
        // Set before a worker starts, as the stub finds its log through this variable. The file
        // lies in the test's own sandbox, so tests do not see each other's calls.
        env.set("GREBE_STUB_LOG", callLog);
    }

    std::unique_ptr<LlamaIsolateService> service(LlamaIsolateService::Options o = {}) {
        return std::make_unique<LlamaIsolateService>(std::move(o));
    }
    QFuture<void> startStub(LlamaIsolateService& s, const QString& model = "model.gguf") {
        // The two numbers reach the library in the other order: the expected call is "init 7 2048"
        // and the model's path.
        return s.start(stubFolder(), users.path(model), 2048, 7);
    }
};

// The bodies of scripted workers, for the ports the library cannot reach.
void throwsAfterPort(WorkerContext& ctx, const LlamaIsolateArgs&) {
    // The port is announced but "ready" never follows, so the exception belongs to start() and not
    // to a request.
    ctx.post({{"type", "sendPort"}});
    throw StateError("boom");
}
void endsAfterPort(WorkerContext& ctx, const LlamaIsolateArgs&) { ctx.post({{"type", "sendPort"}}); }
// Ready, then takes one command and throws / ends.
void readyThenThrows(WorkerContext& ctx, const LlamaIsolateArgs&) {
    // "ready" completes start(). The worker then blocks until a command comes, so the exception
    // strikes with that request still pending.
    ctx.post({{"type", "sendPort"}});
    ctx.post({{"type", "ready"}});
    ctx.receive();
    throw StateError("native fault");
}
void readyThenEnds(WorkerContext& ctx, const LlamaIsolateArgs&) {
    // The same handshake, but the body returns normally, which the client has to notice without an
    // exception.
    ctx.post({{"type", "sendPort"}});
    ctx.post({{"type", "ready"}});
    ctx.receive();
}

}  // namespace

// Each failure of the worker and the text the caller sees.
TEST_F(LlamaStub, EachFailureGivesItsText) {
    struct Case {
        const char* name;
        // Empty runs the service's own worker; otherwise this body takes its place.
        LlamaIsolateService::Body body;
        QString folder;  // empty: the stub's
        QString model;
        QString prompt;  // empty: the failure is start's
        QString expected;
    };
    const QString noLib = users.path("no-library");
    QDir().mkpath(noLib);
    // The stub goes by names it is given: the model "init-null.gguf" makes loading fail and the
    // prompt "[null]" makes the generation return NULL. An expected text that ends in ": " is only
    // a prefix.
    const std::vector<Case> cases = {
        {"library missing", {}, noLib, "m.gguf", {}, "Ошибка загрузки llama: "},
        {"model refused", {}, {}, "init-null.gguf", {}, "Не удалось загрузить LLM модель: " + users.path("init-null.gguf")},
        {"generation gives NULL", {}, {}, "m.gguf", "[null]", "LLM генерация вернула null"},
        {"worker raises during start", &throwsAfterPort, {}, "m.gguf", {}, "LLM Isolate crashed: boom"},
        {"worker ends during start", &endsAfterPort, {}, "m.gguf", {}, "LLM Isolate завершился неожиданно (возможно native crash)"},
        {"worker raises with a request pending", &readyThenThrows, {}, "m.gguf", "x", "LLM Isolate crashed"},
        {"worker ends with a request pending", &readyThenEnds, {}, "m.gguf", "x", "LLM Isolate завершился"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LlamaIsolateService::Options o;
        o.body = c.body;
        o.disposeTimeoutMs = 200;  // a failed start answers no dispose
        auto s = service(o);
        QFuture<void> started = s->start(c.folder.isEmpty() ? stubFolder() : c.folder, users.path(c.model), 2048, 7);
        if (c.prompt.isEmpty()) {
            const QString error = failureOf(started);
            // What follows the prefix is the loader's wording, so only the path it tried is
            // required in it.
            if (c.expected.endsWith(": ") ) {
                EXPECT_TRUE(error.startsWith(c.expected) && error.contains(noLib + "/libgrebe.so")) << error.toStdString();
            } else {
                EXPECT_EQ(error, c.expected);
            }
        } else {
            // For the cases with a prompt a clean start is part of the check; only the request may
            // fail.
            ASSERT_NO_THROW(awaitFuture(started, 20000));
            EXPECT_EQ(failureOf(s->generate(c.prompt)), c.expected);
        }
        awaitFuture(s->dispose(), 20000);
    }
    // `out` gathers the lines of all the cases, so these are checked once, after the loop.
    EXPECT_TRUE(out.hasLine("[llama] Isolate ошибка (errorPort): boom"));
    EXPECT_TRUE(out.hasLine("[llama-isolate] ОШИБКА: модель не загрузилась"));
    EXPECT_TRUE(out.hasLine("[llama-isolate] Генерация id=1 вернула null"));
    // The worker's and the client's lines never reach the application log.
    EXPECT_EQ(appLog.count("[llama"), 0) << appLog.text().toStdString();
}

TEST_F(LlamaStub, AGenerationReachesTheLibraryAsSentAndAnswersInOrder) {
    auto s = service();
    awaitFuture(startStub(*s), 20000);
    // Both requests are sent before either is awaited, so the second waits in the worker's queue
    // during the first.
    QFuture<QString> a = s->generate("first", 64, 0.3);
    QFuture<QString> b = s->generate("second", 1, 0.2);
    EXPECT_EQ(awaitFuture(a, 20000), "echo:first");
    EXPECT_EQ(awaitFuture(b, 20000), "echo:second");
    // Disposed before the log is read, so that the final "free" is already in it.
    awaitFuture(s->dispose(), 20000);
    // Temperature crosses as a 32-bit float: 0.3 arrives as 0.3f exactly.
    const QStringList calls = stubCalls(callLog);
    // Each generate is followed by free_text: the returned string goes back to the library before
    // the next call. 0.300000012 is 0.3f written with nine digits.
    EXPECT_EQ(calls, (QStringList{"init 7 2048 " + users.path("model.gguf"), "generate 64 0.300000012 first", "free_text",
                                  "generate 1 0.200000003 second", "free_text", "free"}));
    const QStringList lines = out.lines();
    for (const char* want : {"[llama] Запуск Isolate...", "[llama] SendPort получен от Isolate",
                             "[llama-isolate] T5 integrity: ", "[llama-isolate] Загрузка библиотеки из: ",
                             "[llama-isolate] libgrebe.so загружена", "[llama-isolate] FFI функции привязаны",
                             "[llama-isolate] Загрузка модели: ", "[llama-isolate] Модель загружена за ",
                             "[llama] Isolate готов", "[llama-isolate] Генерация id=1, промпт=5 символов...",
                             "[llama-isolate] Генерация id=2, промпт=6 символов...",
                             "[llama-isolate] Генерация id=1: ", "[llama-isolate] Dispose: освобождаю ресурсы",
                             "[llama-isolate] GPU-память освобождена"}) {
        // Exactly one match each. The colon in "id=1: " picks the line for the result, while
        // "id=1, " belongs to the line for the start.
        EXPECT_EQ(lines.filter(QString::fromUtf8(want)).size(), 1) << want;
    }
    // No manifest here: the test passes the library as unknown.
    EXPECT_TRUE(out.hasLine("[llama-isolate] T5 integrity: " + stubFolder() + "/libgrebe.so — skippedUnknown"));
    // After dispose the service refuses requests with the same text as before its first start.
    EXPECT_EQ(failureOf(s->generate("after")), "LlamaIsolateService не инициализирован");
}

TEST_F(LlamaStub, GenerateBeforeStartIsRefused) {
    auto s = service();
    EXPECT_EQ(failureOf(s->generate("x")), "LlamaIsolateService не инициализирован");
}

// A request given up on, at the client's limit or by its caller, stops in
// the library (ten minutes there otherwise) and the worker takes the next.
TEST_F(LlamaStub, AGivenUpRequestStopsInTheLibraryAndTheNextOneIsAnswered) {
    {
        SCOPED_TRACE("the client's limit");
        LlamaIsolateService::Options o;
        // This limit also shows in the messages below, as 2 s.
        o.generateTimeoutMs = 2000;
        auto s = service(o);
        awaitFuture(startStub(*s), 20000);
        QFuture<QString> late = s->generate("[sleep:600000]");
        QString error;
        try {
            awaitFuture(late, 20000);
        } catch (const LlmTimeoutError& e) {
            error = e.message();
        }
        EXPECT_EQ(error, "LLM generate id=1: нет ответа за 2 s");
        EXPECT_TRUE(out.hasLine("[llama] generate id=1 timeout после 2s"));
        // The same worker answers, so the call given up on must have left the library well before
        // its ten minutes.
        EXPECT_EQ(awaitFuture(s->generate("next"), 20000), "echo:next");
        EXPECT_TRUE(stubCalls(callLog).contains("aborted"));
        // The worker's late error for id 1 reached no one.
        EXPECT_TRUE(out.hasLine("[llama] ОШИБКА: LLM генерация прервана"));
        awaitFuture(s->dispose(), 20000);
    }
    {
        SCOPED_TRACE("the caller gives up");
        // Both blocks write to the same log. With the first block's lines left in it, the wait for
        // a "generate" below would end at once and the counts would be wrong.
        QFile::remove(callLog);
        auto s = service();
        awaitFuture(startStub(*s), 20000);
        qint64 running = 0, queued = 0;
        // The last argument receives the request's id as soon as it is sent, which is what
        // abortGeneration takes.
        QFuture<QString> first = s->generate("[sleep:600000]", 64, 0.5, &running);
        QFuture<QString> second = s->generate("[sleep:600000] queued", 64, 0.5, &queued);
        EXPECT_EQ(running, 1);
        EXPECT_EQ(queued, 2);
        // Waits until the first request is inside the library, so that one abort meets a running
        // call and the other a queued one.
        ASSERT_TRUE(test::pumpUntil([&] { return !stubCalls(callLog).filter("generate").isEmpty(); }));
        s->abortGeneration(queued);  // never reaches the library
        s->abortGeneration(running);
        // The short limits show that both callers are answered promptly, not when the sleep would
        // end.
        EXPECT_EQ(failureOf(first, 1000), "LLM генерация прервана");
        EXPECT_EQ(failureOf(second, 1000), "LLM генерация прервана");
        QFuture<QString> next = s->generate("next");
        EXPECT_EQ(awaitFuture(next, 20000), "echo:next");
        // The ids count up from 1 for each service: 1 and 2 were aborted, so 3 is the request
        // "next".
        s->abortGeneration(3);  // answered already: nothing
        s->abortGeneration(99);  // never sent: nothing
        EXPECT_EQ(awaitFuture(s->generate("after"), 20000), "echo:after");
        const QStringList calls = stubCalls(callLog);
        // The three are the aborted first request, "next" and "after"; the queued one left no
        // line.
        EXPECT_EQ(calls.filter("generate").size(), 3) << calls.join('\n').toStdString();
        EXPECT_EQ(calls.filter("queued").size(), 0);
        awaitFuture(s->dispose(), 20000);
    }
}

TEST_F(LlamaStub, AnErrorWithoutIdAfterReadyChangesNothing) {
    LlamaIsolateService::Options o;
    // Answers each request with an error without an id, an error for an id never sent, and only
    // then the true result, so both stray messages arrive while the request is pending.
    o.body = [](WorkerContext& ctx, const LlamaIsolateArgs&) {
        ctx.post({{"type", "sendPort"}});
        ctx.post({{"type", "ready"}});
        while (auto m = ctx.receive()) {
            // Answering "dispose" lets the service end without waiting out its limit.
            if (m->value("cmd") == "dispose") {
                ctx.post({{"type", "disposed"}});
                return;
            }
            ctx.post({{"type", "error"}, {"message", "stray"}});
            ctx.post({{"type", "error"}, {"id", 99}, {"message", "stale"}});
            ctx.post({{"type", "result"}, {"id", m->value("id")}, {"text", "ok"}});
        }
    };
    auto s = service(o);
    QFuture<void> ready = startStub(*s);
    awaitFuture(ready, 20000);
    EXPECT_EQ(awaitFuture(s->generate("x"), 20000), "ok");
    // The future of start() is read a second time: the error without an id must not have turned a
    // finished start into a failure.
    EXPECT_NO_THROW(awaitFuture(ready, 1000));
    awaitFuture(s->dispose(), 20000);
}

// Dispose fails what is pending at once; the worker stops the call it is in
// and frees its model, and never handles what was queued.
TEST_F(LlamaStub, DisposeStopsTheRunningCallAndFailsPendingRequests) {
    LlamaIsolateService::Options o;
    // Longer than the 20 s the test waits for dispose, so the test passes only if the worker
    // itself answers.
    o.disposeTimeoutMs = 60000;  // the worker answers it: not waited for
    auto s = service(o);
    awaitFuture(startStub(*s), 20000);
    QFuture<QString> running = s->generate("[sleep:600000]");
    QFuture<QString> queued = s->generate("queued");
    // Without this wait dispose could arrive before the library is entered, and there would be no
    // running call to stop.
    ASSERT_TRUE(test::pumpUntil([&] { return !stubCalls(callLog).filter("generate").isEmpty(); }));
    awaitFuture(s->dispose(), 20000);
    EXPECT_EQ(failureOf(running), "LlamaIsolateService disposed");
    EXPECT_EQ(failureOf(queued), "LlamaIsolateService disposed");
    EXPECT_FALSE(out.hasLine("[llama] WARN: dispose timeout — принудительное завершение"));
    const QStringList calls = stubCalls(callLog);
    // One call only: the queued prompt never reached the library.
    EXPECT_EQ(calls.filter("generate").size(), 1);
    EXPECT_TRUE(calls.contains("aborted"));
    EXPECT_TRUE(calls.contains("free"));
}

// A library without the abortable generation: the worker, let go inside a
// call, returns from it at its end, answers no one and frees its model.
TEST_F(LlamaStub, DisposeWithAnOlderLibraryFreesTheModelWhenTheCallReturns) {
    LlamaIsolateService::Options o;
    // Shorter than the 800 ms the call sleeps, so dispose gives up while the worker is still
    // inside the library.
    o.disposeTimeoutMs = 200;
    auto s = service(o);
    awaitFuture(s->start(test::buildPath(VARNEL_GREBE_STUB_NOABORT_DIR), users.path("model.gguf"), 2048, 7), 20000);
    QFuture<QString> running = s->generate("[sleep:800]");
    QFuture<QString> queued = s->generate("queued");
    ASSERT_TRUE(test::pumpUntil([&] { return !stubCalls(callLog).filter("generate").isEmpty(); }));
    awaitFuture(s->dispose(), 20000);
    // Both callers have their error already, although the first call is still to return.
    EXPECT_EQ(failureOf(running), "LlamaIsolateService disposed");
    EXPECT_EQ(failureOf(queued), "LlamaIsolateService disposed");
    EXPECT_TRUE(out.hasLine("[llama] WARN: dispose timeout — принудительное завершение"));
    // Dispose has returned but the worker has not finished, so the log is polled until the model
    // is freed.
    QElapsedTimer clock;
    clock.start();
    while (!stubCalls(callLog).contains("free") && clock.elapsed() < 20000) QThread::msleep(20);
    const QStringList calls = stubCalls(callLog);
    EXPECT_EQ(calls.filter("generate").size(), 1);
    // This library writes no "aborted" line: the call ran to its end.
    EXPECT_FALSE(calls.contains("aborted"));
    EXPECT_TRUE(calls.contains("free"));
}

TEST_F(LlamaStub, DisposeWithoutTheWorkersPortSendsNothing) {
    // Shared with the worker's body, which may still run after dispose gives up on it, so the
    // counters must not live on the test's stack.
    auto received = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    LlamaIsolateService::Options o;
    o.disposeTimeoutMs = 60000;  // not waited for: nothing is sent
    // This body never posts "sendPort", so the client has no way to send it a command. Its loop
    // ends when receive() yields nothing more.
    o.body = [received, ended](WorkerContext& ctx, const LlamaIsolateArgs&) {
        while (ctx.receive()) ++*received;
        *ended = true;
    };
    auto s = service(o);
    QFuture<void> ready = startStub(*s);
    QElapsedTimer clock;
    clock.start();
    awaitFuture(s->dispose(), 20000);
    // Half the dispose limit: returning sooner shows that the limit was not waited out.
    EXPECT_LT(clock.elapsed(), 30000);
    while (!*ended && clock.elapsed() < 20000) QThread::msleep(10);
    EXPECT_TRUE(*ended);
    // Not even the "dispose" command arrived.
    EXPECT_EQ(*received, 0);
    // The start was still pending and fails with dispose's text instead of staying open.
    EXPECT_EQ(failureOf(ready), "LlamaIsolateService disposed");
}

TEST_F(LlamaStub, AfterAFailedLoadDisposeWaitsItsWholeLimit) {
    LlamaIsolateService::Options o;
    // Kept short because it is spent in full: after the failed load no worker is left to answer.
    o.disposeTimeoutMs = 500;
    auto s = service(o);
    EXPECT_TRUE(failureOf(startStub(*s, "init-null.gguf")).startsWith("Не удалось загрузить LLM модель: "));
    QElapsedTimer clock;
    clock.start();
    awaitFuture(s->dispose(), 20000);
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_TRUE(out.hasLine("[llama] WARN: dispose timeout — принудительное завершение"));
    // No model was loaded, so there is none to free.
    EXPECT_FALSE(stubCalls(callLog).contains("free"));
}

// The runtime folder's manifest names libgrebe with another digest.
TEST_F(LlamaStub, ARuntimeLibraryWithAWrongDigestIsRefusedAndAudited) {
    // The library lies in the runtime folder, the one whose manifest is consulted, and not in the
    // stub's own folder.
    const QString libs = AppPaths::runtimeDir() + "/libs";
    QDir().mkpath(libs);
    ASSERT_TRUE(QFile::copy(stubFolder() + "/libgrebe.so", libs + "/libgrebe.so"));
    // The digest has the right form, 64 hex digits, but is not the stub's, so the refusal comes
    // from the comparison and not from a malformed entry.
    OrderedJson comp = {{"display_name", "lib"}, {"kind", "llm_runtime"}, {"url", "https://h/x/libgrebe.so"},
                        {"sha256", std::string(64, 'd')}, {"size_bytes", 10}};
    OrderedJson m = {{"schema_version", 1}, {"version", "1.0.0"}, {"signature", "c2ln"},
                     {"components", {{"grebe-linux-x64", comp}}}};
    ASSERT_TRUE(test::writeFile(AppPaths::runtimeDir() + "/manifest.json", QByteArray::fromStdString(m.dump())));

    LlamaIsolateService::Options o;
    o.disposeTimeoutMs = 200;
    auto s = service(o);
    // The whole text is compared: the refusal arrives as a load failure that names the outcome and
    // the path.
    EXPECT_EQ(failureOf(s->start(libs, users.path("m.gguf"), 2048, 0)),
              "Ошибка загрузки llama: LibraryIntegrityException(failedMismatch: " + libs + "/libgrebe.so)");
    awaitFuture(s->dispose(), 20000);
    EXPECT_TRUE(stubCalls(callLog).isEmpty());  // never opened
    const QStringList files = QDir(AppPaths::logsDir()).entryList({"security_audit_*.log"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The whole file is parsed as one JSON value, so a second event in it would fail the test as
    // well.
    const Json event = Json::parse(test::readTextFile(AppPaths::logsDir() + "/" + files.first()).trimmed().toStdString());
    EXPECT_EQ(event["details"], (Json{{"event", "native_lib_integrity_fail"}, {"library", "libgrebe.so"}, {"reason", "sha_mismatch"}}));
}

// Without a working verifier a downloaded library stays closed; the copy
// installed with the program still opens.
TEST_F(LlamaStub, WithoutAVerifierOnlyTheInstalledLibraryOpens) {
    const QString libs = AppPaths::runtimeDir() + "/libs";
    QDir().mkpath(libs);
    ASSERT_TRUE(QFile::copy(stubFolder() + "/libgrebe.so", libs + "/libgrebe.so"));
    LlamaIsolateService::Options o;
    o.disposeTimeoutMs = 200;
    // Stands in for a verifier that cannot be built. Both services below share these options, so
    // the folder the library comes from is what makes the difference.
    o.buildVerifier = []() -> std::shared_ptr<LibraryIntegrityVerifier> { throw StateError("no audit log"); };
    {
        auto s = service(o);
        // Same bytes as the stub that opens below, but under the runtime folder, and therefore
        // refused without a verifier.
        const QString error = failureOf(s->start(libs, users.path("m.gguf"), 2048, 0));
        EXPECT_TRUE(error.startsWith("Ошибка загрузки llama: ")) << error.toStdString();
        EXPECT_TRUE(error.contains(libs + "/libgrebe.so")) << error.toStdString();
        awaitFuture(s->dispose(), 20000);
    }
    EXPECT_TRUE(stubCalls(callLog).isEmpty());
    auto s = service(o);
    ASSERT_NO_THROW(awaitFuture(startStub(*s), 20000));
    // Twice, once for each start: the second worker also goes without the verifier, yet opens its
    // library.
    EXPECT_EQ(out.count("[llama-isolate] T5 integrity wiring пропущен: no audit log"), 2);
    awaitFuture(s->dispose(), 20000);
}

namespace {
// Counts what reaches the platform loader, and how.
struct CountingPort : LinuxNativeLoader {
    NativeHandle open(const QString& path, bool global) override {
        // Noted before the real open, so an attempt that fails counts too. The real loader still
        // does the work, which gives the bindings true symbols.
        opened << path;
        if (global) ++globalOpens;
        return LinuxNativeLoader::open(path, global);
    }
    QStringList opened;
    int globalOpens = 0;
};

// Describes a single file, named by the end of its url. The size of 10 is not that of the 13 bytes
// written below, and the intact round still passes, so the digest decides.
QByteArray runtimeManifestFor(const QString& file, const QString& sha) {
    OrderedJson comp = {{"display_name", "lib"}, {"kind", "llm_runtime"},
                        {"url", ("https://h/x/" + file).toStdString()}, {"sha256", sha.toStdString()}, {"size_bytes", 10}};
    OrderedJson m = {{"schema_version", 1}, {"version", "1.0.0"}, {"signature", "c2ln"}, {"components", {{"c", comp}}}};
    return QByteArray::fromStdString(m.dump());
}
}  // namespace

// Every file of the llama.cpp stack beside libgrebe passes the gate; none
// is opened (they are not even libraries here), and libgrebe opens local.
TEST_F(LlamaStub, LoadLlamaChecksTheStackOpensNoneOfItAndLibgrebeLocal) {
    const QString libs = AppPaths::runtimeDir() + "/libs";
    QDir().mkpath(libs);
    ASSERT_TRUE(QFile::copy(stubFolder() + "/libgrebe.so", libs + "/libgrebe.so"));
    const QByteArray notALibrary("not a library");
    // Only libggml-cpu-x64.so gets a manifest entry. The other three and libgrebe itself have
    // none, which does not stop the intact round.
    for (const char* f : {"libllama.v0.9.0.so", "libggml.v0.9.0.so", "libggml-base.so", "libggml-cpu-x64.so"}) {
        ASSERT_TRUE(test::writeFile(libs + "/" + f, notALibrary));
    }
    const QString manifest = AppPaths::runtimeDir() + "/manifest.json";
    const QString good = QString::fromLatin1(QCryptographicHash::hash(notALibrary, QCryptographicHash::Sha256).toHex());
    std::vector<QVariantMap> audit;
    // The sink keeps a reference to `audit`, so the vector is declared outside the loop and
    // collects the events of both rounds.
    IntegrityAuditSink sink = [&audit](AuditEventType, AuditSeverity, const QVariantMap& d) { audit.push_back(d); };
    for (const bool intact : {false, true}) {
        SCOPED_TRACE(intact ? "intact" : "mismatch");
        // Rewritten in each round before the verifier is built from it; the port and the loader
        // are new as well, so the counts start from zero.
        ASSERT_TRUE(test::writeFile(manifest, runtimeManifestFor("libggml-cpu-x64.so", intact ? good : QString(64, 'd'))));
        auto port = std::make_shared<CountingPort>();
        FfiLoader loader(port, RuntimePathResolver(AppPaths::runtimeDir(), AppPaths::assetBaseDir()));
        loader.attachIntegrityVerifier(
            LibraryIntegrityVerifier::fromManifestsSync(std::nullopt, AppPaths::dataDir(), AppPaths::runtimeDir(), sink).verifier);
        if (intact) {
            LlmBindings bindings(loader, libs + "/libgrebe.so");
            EXPECT_NE(bindings.generate, nullptr);
            // Exactly one open. The files beside it hold plain text and could not be loaded, so an
            // attempt on one would show here.
            EXPECT_EQ(port->opened, QStringList{libs + "/libgrebe.so"});
        } else {
            EXPECT_THROW(LlmBindings(loader, libs + "/libgrebe.so"), LibraryIntegrityException);
            // The check of the whole stack comes before the first open: one bad neighbour keeps
            // libgrebe closed too.
            EXPECT_TRUE(port->opened.isEmpty());
        }
        EXPECT_EQ(port->globalOpens, 0);
    }
    // One event over both rounds: the mismatch is reported and the intact round adds nothing. It
    // names the neighbour that failed, not libgrebe.
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].value("library").toString(), "libggml-cpu-x64.so");
}
