// The component downloader against a loopback server: sharing one download
// per destination, leftovers (.ready, .partial, an installed file), retries
// with their waits, the checks, the rename that keeps failing, cancellation
// and the order of the progress reports.
#include "download/OversizeBodies.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/SmallFileSystem.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "runtime/CancelToken.h"
#include "runtime/ComponentDownloader.h"
#include "runtime/DownloadException.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using Response = LoopbackHttpServer::Response;
using RangeMode = LoopbackHttpServer::RangeMode;
using State = ComponentDownloadState;

namespace {

// Built anew on each call and must give the same bytes every time, because the served body, the
// expected hash and the file comparisons each call it.
QByteArray componentBody() { return LoopbackHttpServer::patternBytes(11, 10000); }

QString componentSha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that can't be opened reads as empty, so comparing it with a body fails the check and
// needs no separate test for existence.
QByteArray componentFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Response componentServed(RangeMode mode) {
    Response r;
    r.body = componentBody();
    r.contentType = "application/octet-stream";
    r.range = mode;
    return r;
}

// Holds one component, a server that offers it, a temporary folder and the log. A test changes the
// component or the server's answer, runs call(), and then looks at the files, the requests and the
// recorded reports. Reports and requests pile up over several calls, so tests clear the first and
// count the second from a noted position.
class ComponentDownloaderTest : public ::testing::Test {
protected:
    // Hash and size are taken from the body that is served, so a plain download passes both checks
    // unless a test alters one of them.
    ComponentDownloaderTest() {
        component.id = "libkite";
        component.url = "libs/libkite.so";
        component.sha256 = componentSha(componentBody());
        component.sizeBytes = componentBody().size();
        server.serve("/libs/libkite.so", componentServed(RangeMode::honoured));
        QDir().mkpath(dir.filePath("libs"));  // the caller makes the folder
    }
    // Makes a downloader with short limits. Three waits mean up to three retries after the first
    // attempt. Each call returns a new object, so whatever a later download picks up from an
    // earlier one must come from disk.
    std::shared_ptr<ComponentDownloader> downloader(QList<int> waits = {20, 80, 300}) {
        ComponentDownloader::Options o;
        o.headerTimeoutMs = 3000;
        o.idleTimeoutMs = 400;
        o.retryWaitsMs = waits;
        // Up to 60 rename attempts are made in these tests, so the pause between them is kept to 1
        // ms.
        o.swapIntervalMs = 1;
        o.rename = [this](const QString& from, const QString& to, QString* error) {
            ++renameCalls;
            // Only moves onto the destination are refused, so the file can still be parked under
            // .ready after the swap has failed.
            if (renameFailures > 0 && to == dest()) {
                --renameFailures;
                *error = "Text file busy";
                return false;
            }
            return ComponentDownloader::renameReplacing(from, to, error);
        };
        return std::make_shared<ComponentDownloader>(o);
    }
    QString dest() const { return dir.filePath("libs/libkite.so"); }
    QString url() const { return server.url("/libs/libkite.so"); }
    ComponentDownloader::Progress recorder() {
        return [this](const DownloadProgress& p) { reports << p; };
    }
    // Run one call; the failure it ended with, or an empty text.
    QString call(const std::shared_ptr<ComponentDownloader>& d, std::shared_ptr<CancelToken> token = {}) {
        try {
            awaitFuture(d->downloadAndVerify(component, dest(), recorder(), url(), token), 20000);
            return {};
        } catch (const DownloadException& e) {
            // The full text with component and cause is kept aside, while the caller gets the bare
            // message. A later success leaves the old text in place.
            failure = e.toString();
            return e.message();
        }
    }
    // The report states in order, repeated `downloading` folded.
    QList<std::pair<State, int>> sequence() const {
        QList<std::pair<State, int>> out;
        for (const DownloadProgress& p : reports) {
            // How many downloading reports arrive depends on timing, so a run of them counts as
            // one, with the retry number of the first. Other states are kept one by one.
            if (!out.isEmpty() && p.state == State::downloading && out.last().first == State::downloading) continue;
            out << std::pair{p.state, p.retry};
        }
        return out;
    }

    QTemporaryDir dir;
    LoopbackHttpServer server;
    LogCapture log;
    ManifestComponent component;
    QList<DownloadProgress> reports;
    // How many renames onto the destination are still to be refused; it counts down to 0, after
    // which they go through.
    int renameFailures = 0;
    int renameCalls = 0;
    QString failure;
};

}  // namespace

TEST_F(ComponentDownloaderTest, LeftoversAndResume) {
    const QByteArray body = componentBody();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        RangeMode mode;
        QList<QByteArray> ranges;
    };
    // The last column lists the Range header of each expected request: an empty list means no
    // request at all, an empty entry a request for the whole file. In the otherOffset case the two
    // entries are the refused resume and the full fetch that follows it.
    const QList<Case> cases = {
        {"valid destination: no request", [&] { writeFile(dest(), body); }, RangeMode::honoured, {}},
        {"valid .ready: installed without a request", [&] { writeFile(dest() + ".ready", body); }, RangeMode::honoured, {}},
        {"wrong .ready is deleted and the file fetched", [&] { writeFile(dest() + ".ready", "stale"); }, RangeMode::honoured,
         {""}},
        {"wrong destination is replaced", [&] { writeFile(dest(), "old version"); }, RangeMode::honoured, {""}},
        {".partial of 3000 + 206 appends", [&] { writeFile(dest() + ".partial", body.left(3000)); }, RangeMode::honoured,
         {"bytes=3000-"}},
        {".partial of 3000 + 200 restarts", [&] { writeFile(dest() + ".partial", body.left(3000)); }, RangeMode::ignored,
         {"bytes=3000-"}},
        {".partial of 3000 + 206 at another byte restarts in the same attempt",
         [&] { writeFile(dest() + ".partial", body.left(3000)); }, RangeMode::otherOffset, {"bytes=3000-", ""}},
        {"a .partial as large as the file is emptied first", [&] { writeFile(dest() + ".partial", QByteArray(10000, 'x')); },
         RangeMode::honoured, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the libs folder along with any leftovers of the case before, so it has to be
        // made again.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.filePath("libs"));
        reports.clear();
        Response r = componentServed(c.mode);
        // For the otherOffset answer: its 206 begins at byte 1200 instead of the 3000 asked for,
        // so appending it would spoil the file.
        r.rangeStart = 1200;
        server.serve("/libs/libkite.so", r);
        c.arrange();
        // The server remembers requests from earlier cases, so only those after this point are
        // compared.
        const qsizetype before = server.requests().size();
        EXPECT_EQ(call(downloader()), QString()) << log.text().toStdString();
        EXPECT_EQ(server.rangeHeaders().mid(before), c.ranges);
        EXPECT_EQ(componentFile(dest()), body);
        EXPECT_FALSE(QFile::exists(dest() + ".partial"));
        EXPECT_FALSE(QFile::exists(dest() + ".ready"));
        QList<std::pair<State, int>> order = sequence();
        if (!c.ranges.isEmpty()) {
            // downloading reports only once 250 ms have passed; then the checks.
            if (order.first().first == State::downloading) order.removeFirst();
            // Retry stays 0 even where two requests were made: starting over after a bad 206
            // belongs to the same attempt.
            EXPECT_EQ(order, (QList<std::pair<State, int>>{{State::verifying, 0}, {State::done, 0}}));
        } else {
            // A file that is already good goes straight to done, with no verifying report.
            EXPECT_EQ(order, (QList<std::pair<State, int>>{{State::done, 0}}));
        }
    }
}

TEST_F(ComponentDownloaderTest, ASecondCallForTheSameDestinationShares) {
    Response slow = componentServed(RangeMode::honoured);
    // 10000 bytes in pieces of 2000, 40 ms apart, keep the first download busy while the second
    // call comes in.
    slow.trickleBytes = 2000;
    slow.trickleIntervalMs = 40;
    server.serve("/libs/libkite.so", slow);
    auto d = downloader();
    QList<DownloadProgress> second;
    QFuture<void> a = d->downloadAndVerify(component, dest(), recorder(), url());
    // Must be the same downloader object as for the first call, because the running download is
    // shared within it. Both futures end when the one transfer does.
    QFuture<void> b = d->downloadAndVerify(component, dest(), [&second](const DownloadProgress& p) { second << p; }, url());
    awaitFuture(a, 20000);
    awaitFuture(b, 20000);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(second.isEmpty()) << "the later caller's callback is not attached";
    EXPECT_TRUE(log.has("уже скачивается (" + dest() + ") — ожидаем существующий download вместо параллельного старта (ticket 009)"));
    // Once it ended, the destination is free for a new call (installed: no request).
    EXPECT_EQ(call(d), QString());
    EXPECT_EQ(server.requests().size(), 1);
}

// A server that keeps answering 503 uses up all the waits. The test checks the final message, the
// gaps between requests and the order of error and paused reports.
TEST_F(ComponentDownloaderTest, RetriesAndTheirWaits) {
    Response busy;
    busy.status = 503;
    busy.body = "busy";
    server.serve("/libs/libkite.so", busy);
    const QList<int> waits = {200, 400, 600};
    QElapsedTimer clock;
    clock.start();
    QList<qint64> requestTimes;
    server.setHandler([&](const LoopbackHttpServer::Request&) {
        requestTimes << clock.elapsed();
        return busy;
    });
    const QString message = call(downloader(waits));
    EXPECT_EQ(message, "все 3 попыток завершились ошибкой; последняя: HTTP 503 от " + url());
    EXPECT_EQ(failure, "DownloadException[libkite]: " + message + " (cause: HTTP 503 от " + url() + ")");
    // The first attempt plus one for each of the three waits. The loop below indexes up to 3, so a
    // shorter list must stop the test.
    ASSERT_EQ(requestTimes.size(), 4);
    for (int i = 0; i < 3; ++i) {
        // Timers may fire a little early; never by much.
        EXPECT_GE(requestTimes[i + 1] - requestTimes[i], waits[i] * 9 / 10) << "wait before retry " << i + 1;
    }
    // An error carries the number of the attempt that failed, and the pause after it already
    // carries the next one. The last error has no pause behind it, since no wait is left.
    EXPECT_EQ(sequence(), (QList<std::pair<State, int>>{{State::error, 0},
                                                         {State::paused, 1},
                                                         {State::error, 1},
                                                         {State::paused, 2},
                                                         {State::error, 2},
                                                         {State::paused, 3},
                                                         {State::error, 3}}));
    // The log gives the wait in whole seconds, so 200 ms reads as 0s.
    EXPECT_TRUE(log.has("[runtime] [ComponentDownloader] retry 1/3 после 0s (prev error: HTTP 503 от " + url() + ")"));
    EXPECT_TRUE(log.has("[ComponentDownloader] attempt 3 failed: HTTP 503 от " + url()));
}

// A body that breaks off and one that goes silent must both cost one attempt and keep the bytes
// received. The next request then asks for the rest only.
TEST_F(ComponentDownloaderTest, CutAndStalledBodiesAreResumed) {
    for (bool stall : {false, true}) {
        SCOPED_TRACE(stall ? "stalled after 4000 bytes" : "closed after 4000 bytes");
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.filePath("libs"));
        reports.clear();
        int n = 0;
        const qsizetype before = server.requests().size();
        server.setHandler([&](const LoopbackHttpServer::Request&) {
            Response r = componentServed(RangeMode::honoured);
            // Picks which of the two fields to set, and only for the first request; the second
            // gets a complete answer from byte 4000 on.
            if (n++ == 0) (stall ? r.stallAfterBytes : r.truncateAfterBytes) = 4000;
            return r;
        });
        EXPECT_EQ(call(downloader()), QString()) << log.text().toStdString();
        EXPECT_EQ(server.rangeHeaders().mid(before), (QList<QByteArray>{"", "bytes=4000-"}));
        EXPECT_EQ(componentFile(dest()), componentBody());
        EXPECT_EQ(sequence().first(), (std::pair<State, int>{State::error, 0}));
        EXPECT_EQ(sequence().last(), (std::pair<State, int>{State::done, 1}));
        // 400 ms is the idle limit set in downloader(); the closed connection is noticed by
        // counting bytes against the announced length instead.
        EXPECT_TRUE(log.has(stall ? "attempt 0 failed: idle timeout: нет данных 400ms"
                                  : "attempt 0 failed: тело ответа оборвано: 4000 из 10000 байт"))
            << log.text().toStdString();
    }
}

// The size is right but the hash can't match. The downloaded bytes are deleted and not retried or
// resumed, and the failure shows in the exception: verifying is the last report, with no error
// state after it.
TEST_F(ComponentDownloaderTest, AWrongHashEndsAfterOneAttempt) {
    component.sha256 = QString(64, u'e');
    EXPECT_TRUE(call(downloader()).startsWith("SHA-256 mismatch: expected eeeeeeeeeeeeeeee..., got "));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(QFile::exists(dest() + ".partial"));
    EXPECT_FALSE(QFile::exists(dest()));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().state, State::verifying);
    for (const DownloadProgress& p : reports) {
        EXPECT_EQ(p.retry, 0);
        EXPECT_NE(p.state, State::error);
    }
}

TEST_F(ComponentDownloaderTest, ARenameThatKeepsFailing) {
    QDir().mkpath(dir.filePath("libs"));
    // The limit is 60 tries, so with 59 refusals the last one still succeeds.
    renameFailures = 59;
    EXPECT_EQ(call(downloader()), QString());
    EXPECT_EQ(componentFile(dest()), componentBody());
    EXPECT_EQ(renameCalls, 60);

    // Without this the installed file would be found valid and the next call would end with no
    // download and no rename.
    QFile::remove(dest());
    reports.clear();
    // One refusal more than before uses up all the tries. The verified file must then survive as
    // .ready.
    renameFailures = 60;
    const QString message = call(downloader());
    EXPECT_TRUE(message.startsWith("файл скачан и проверен, но не удалось заменить устаревшую версию"));
    EXPECT_EQ(componentFile(dest() + ".ready"), componentBody());
    EXPECT_FALSE(QFile::exists(dest()));
    EXPECT_TRUE(log.has("[ComponentDownloader] swap(libkite) не удался за 60 попыток (Text file busy)"));
    // One download for each of the two calls so far; the next call must not add a third.
    EXPECT_EQ(server.requests().size(), 2);

    reports.clear();
    // The refusals are used up by now, so the swap of the parked file goes through at the first
    // try.
    EXPECT_EQ(call(downloader()), QString());
    EXPECT_EQ(server.requests().size(), 2) << "the parked file goes in without network";
    EXPECT_EQ(componentFile(dest()), componentBody());
    EXPECT_FALSE(QFile::exists(dest() + ".ready"));
    EXPECT_EQ(sequence(), (QList<std::pair<State, int>>{{State::done, 0}}));
    EXPECT_TRUE(log.has("[ComponentDownloader] найден .ready с валидным sha — пробуем swap без сети"));
}

TEST_F(ComponentDownloaderTest, CancelEndsWaitsAndTransfersAtOnce) {
    // In the back-off wait.
    Response busy;
    busy.status = 503;
    server.serve("/libs/libkite.so", busy);
    auto token = std::make_shared<CancelToken>();
    // The wait of 20 s is longer than the 5 s allowed for the future below, so the test passes
    // only if cancel() cuts the wait short.
    auto d = downloader({20000});
    QFuture<void> f = d->downloadAndVerify(
        component, dest(),
        [&](const DownloadProgress& p) {
            reports << p;
            // Cancels a little after the paused report, when the wait itself has begun.
            if (p.state == State::paused) QTimer::singleShot(50, [token] { token->cancel(); });
        },
        url(), token);
    try {
        awaitFuture(f, 5000);
        ADD_FAILURE() << "a cancelled download must fail";
    } catch (const DownloadCancelledException& e) {
        EXPECT_EQ(e.message(), "загрузка отменена пользователем");
    }
    EXPECT_EQ(server.requests().size(), 1);

    // In a body that stalled for good: the request is aborted, the bytes kept.
    QDir().mkpath(dir.filePath("libs"));
    Response stalled = componentServed(RangeMode::honoured);
    stalled.stallAfterBytes = 2500;
    server.serve("/libs/libkite.so", stalled);
    auto second = std::make_shared<CancelToken>();
    ComponentDownloader::Options o;
    // With an idle limit of a minute the silent body can't time out within the test, so
    // cancellation is what ends it.
    o.idleTimeoutMs = 60000;
    auto patient = std::make_shared<ComponentDownloader>(o);
    // Leaves time for the 2500 bytes to arrive first; their number is checked in the .partial file
    // afterwards.
    QTimer::singleShot(300, [second] { second->cancel(); });
    EXPECT_THROW(awaitFuture(patient->downloadAndVerify(component, dest(), recorder(), url(), second), 5000),
                 DownloadCancelledException);
    EXPECT_EQ(QFileInfo(dest() + ".partial").size(), 2500);
    EXPECT_TRUE(log.has("[ComponentDownloader] cancel requested for libkite"));
}

TEST_F(ComponentDownloaderTest, ABodyPastTheManifestSizeIsRefusedWithoutRetries) {
    component.sizeBytes = kOversizeExpected;
    // No served body is expected to match this, so a case can't pass by way of a valid hash.
    component.sha256 = QString(64, u'a');
    for (const OversizeCase& c : oversizeCases()) {
        SCOPED_TRACE(c.name);
        server.serve("/libs/libkite.so", oversizeResponse(c));
        const QByteArray resumed = LoopbackHttpServer::patternBytes(0, c.resumed);
        // An earlier case may have left its resumed bytes here, and they would turn a fresh
        // download into a resumed one.
        QFile::remove(dest() + ".partial");
        if (c.resumed > 0) ASSERT_TRUE(writeFile(dest() + ".partial", resumed));
        reports.clear();
        const qsizetype before = server.requests().size();
        const QString error = call(downloader());
        EXPECT_TRUE(oversizeReportedWell(c, oversizeReportedBytes(error))) << error.toStdString();
        EXPECT_EQ(server.requests().size() - before, 1) << "a longer file is not asked for again";
        // Bytes beyond the expected size must not show up in the progress either.
        for (const DownloadProgress& p : reports) EXPECT_LE(p.downloadedBytes, kOversizeExpected);
        EXPECT_FALSE(QFile::exists(dest()));
        // With resumed bytes the file has to stay, without them it has to be gone.
        EXPECT_EQ(QFile::exists(dest() + ".partial"), c.resumed > 0) << "nothing of the refused body stays";
        if (c.resumed > 0) EXPECT_EQ(componentFile(dest() + ".partial"), resumed) << "the earlier good bytes stay";
    }
}

// The free space is checked before anything is sent or created, so the failure leaves neither a
// request nor a .partial file.
TEST_F(ComponentDownloaderTest, AComponentLargerThanTheFreeSpaceFailsBeforeItsRequest) {
    SmallFileSystem fs(4);
    // Ends the test with the reason if the small file system could not be set up.
    ASSERT_TRUE(fs.available()) << fs.why().toStdString();
    component.sizeBytes = 8 * 1024 * 1024;
    try {
        awaitFuture(downloader()->downloadAndVerify(component, fs.filePath("libkite.so"), recorder(), url()), 20000);
        ADD_FAILURE() << "accepted";
    } catch (const DownloadException& e) {
        // 8.0 for the file plus a reserve of 16 makes the 24.0 asked for. The comparison stops
        // before the free space, which depends on the file system.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Недостаточно места на диске: нужно 24.0 МБ (файл 8.0 МБ и запас 16 МБ), свободно ")))
            << e.message().toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(fs.filePath("libkite.so.partial")));
}
