// The model download service against a loopback server: resume, the length
// and digest checks, cut and stalled transfers, cancellation, the status
// stream, deletion and the vocabulary conversion.
#include "download/OversizeBodies.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/SmallFileSystem.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "runtime/CancelToken.h"
#include "runtime/FileDigest.h"
#include "runtime/ModelDownloadService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using Response = LoopbackHttpServer::Response;
using RangeMode = LoopbackHttpServer::RangeMode;

namespace {

// Runs batches of downloads and judges them by four traces: files on disk, requests the server
// saw, published status snapshots and log text. The model id ties these together, since entry(),
// target() and part() build the address, the final path and the .part path from it. A test
// registers a response, may place files by hand, creates a service and waits in run(); response
// and files must be in place before the batch starts. Server, folder, log and snapshots last for a
// whole test, so loops use a new id per pass.
QByteArray modelBody(qint64 size) { return LoopbackHttpServer::patternBytes(7, size); }

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that can't be opened reads as empty, the same as an empty file. Tests that care about the
// difference ask QFile::exists() as well.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives a plain successful answer; the tests then set truncation, stalls, trickling or delays on
// the returned copy.
Response rangeServed(const QByteArray& body, RangeMode mode) {
    Response r;
    r.body = body;
    r.contentType = "application/octet-stream";
    r.range = mode;
    return r;
}

// gtest builds a new fixture for each TEST_F, so files, requests and snapshots do not carry over
// from one test to the next.
class ModelDownloadServiceTest : public ::testing::Test {
protected:
    // Both limits default to 5000 ms, so a test that expects a timeout passes short ones. The
    // listener is attached before the service is returned, which lets published hold the first
    // pending state too. Services created in one test append to the same list.
    std::shared_ptr<ModelDownloadService> service(int idleMs = 5000, int connectMs = 5000) {
        ModelDownloadService::Options o;
        o.connectTimeoutMs = connectMs;
        o.idleTimeoutMs = idleMs;
        o.modelsDir = dir.filePath("models");
        auto s = std::make_shared<ModelDownloadService>(o);
        s->statusStream().listen([this](const ModelDownloadStatusMap& m) { published << m; });
        return s;
    }
    // Folder and file name must stay in step with target(), which spells out the same path.
    // Without sha the entry carries no digest, and the size is what remains to check the body
    // against.
    ModelFileEntry entry(const QString& id, qint64 size, std::optional<QString> sha = std::nullopt) {
        ModelFileEntry e;
        e.id = id;
        e.name = id + " model";
        e.url = server.url("/files/" + id + ".bin");
        e.fileName = id + ".bin";
        e.folder = "stt";
        e.sizeBytes = size;
        e.sha256 = sha;
        return e;
    }
    QString target(const QString& id) const { return dir.filePath("models/stt/" + id + ".bin"); }
    QString part(const QString& id) const { return target(id) + ".part"; }
    // Blocks until the batch future is done, for at most 30000 ms, and returns the batch's own
    // result: true when it succeeded. The default token is null, meaning a batch without
    // cancellation.
    bool run(const std::shared_ptr<ModelDownloadService>& s, const QList<ModelFileEntry>& list,
             std::shared_ptr<CancelToken> token = {}) {
        return awaitFuture(s->downloadModels(list, token), 30000);
    }
    // The states one model went through, repeats folded.
    QList<DownloadState> statesOf(const QString& id) const {
        // Snapshots without the id are skipped, and a state is added when it differs from the last
        // one kept. So pending, downloading, downloading, completed gives three entries, while a
        // state that returns after another one would be listed twice.
        QList<DownloadState> out;
        for (const ModelDownloadStatusMap& m : published) {
            if (!m.contains(id)) continue;
            if (out.isEmpty() || out.last() != m[id].state) out << m[id].state;
        }
        return out;
    }

    QTemporaryDir dir;
    LoopbackHttpServer server;
    LogCapture log;
    // Whole status maps in the order they were published. It is not reset between batches, so
    // tests that look at one phase clear it by hand first.
    QList<ModelDownloadStatusMap> published;
};

}  // namespace

// Places the first 1000 of 5000 bytes as a .part and lets the server answer the resume request in
// four ways. Whatever the answer, the target must equal the body and the .part must be gone. A 200
// carries the body from byte 0, so appending it would give 6000 bytes.
TEST_F(ModelDownloadServiceTest, ResumeAndRestartCases) {
    const QByteArray body = modelBody(5000);
    struct Case {
        const char* name;
        RangeMode mode;
        // An empty entry stands for a request without a Range header. The last case expects two
        // requests: the resume attempt, then a fresh start.
        QList<QByteArray> ranges;  // the Range header of each request
    };
    const QList<Case> cases = {
        {"206 with /5000 appends", RangeMode::honoured, {"bytes=1000-"}},
        {"206 without Content-Range: 1000 + length", RangeMode::withoutContentRange, {"bytes=1000-"}},
        {"200 to a Range restarts", RangeMode::ignored, {"bytes=1000-"}},
        {"206 at another byte restarts from 0", RangeMode::otherOffset, {"bytes=1000-", ""}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = "m" + QString::number(n++);
        Response r = rangeServed(body, c.mode);
        // The .part needs byte 1000 next. Appending a body that starts at 500 would repeat bytes
        // 500 to 999 and shift the rest.
        r.rangeStart = 500;
        server.serve(("/files/" + id + ".bin").toUtf8(), r);
        ASSERT_TRUE(writeFile(part(id), body.left(1000)));
        // The server keeps its request list across the passes, so the count taken here marks where
        // this case's Range headers begin.
        const qsizetype before = server.requests().size();
        auto s = service();
        ASSERT_TRUE(run(s, {entry(id, 5000, sha256Hex(body))})) << log.text().toStdString();
        EXPECT_EQ(server.rangeHeaders().mid(before), c.ranges);
        EXPECT_EQ(fileBytes(target(id)), body);
        EXPECT_FALSE(QFile::exists(part(id)));
        const ModelDownloadStatus st = s->statuses()[id];
        EXPECT_EQ(st.state, DownloadState::completed);
        EXPECT_EQ(st.totalBytes, 5000);
        // The count covers the whole file, the 1000 bytes already on disk included, not just the
        // 4000 that a resumed transfer brings.
        EXPECT_EQ(st.receivedBytes, 5000);
    }
    EXPECT_TRUE(log.has("[setup] [ModelDownloadService] Resume: m0 model с 1000 байт"));
}

// The file on disk has 17 bytes while the entry says 4242, and the model still counts as
// downloaded: its presence decides, not its length.
TEST_F(ModelDownloadServiceTest, AFileOnDiskIsCompletedWithoutARequest) {
    ASSERT_TRUE(writeFile(target("have"), "whatever is there"));
    auto s = service();
    EXPECT_TRUE(run(s, {entry("have", 4242)}));
    EXPECT_TRUE(server.requests().isEmpty());
    const ModelDownloadStatus st = s->statuses()["have"];
    EXPECT_EQ(st.state, DownloadState::completed);
    // Both counts come from the entry's size, not from the 17 bytes on disk.
    EXPECT_EQ(st.receivedBytes, 4242);
    EXPECT_EQ(st.totalBytes, 4242);
    EXPECT_EQ(statesOf("have"), (QList<DownloadState>{DownloadState::pending, DownloadState::completed}));
    EXPECT_TRUE(log.has("[ModelDownloadService] have model: уже скачан, пропуск"));
}

// The .part survives when the transfer broke off midway, because its bytes are a usable start for
// the next batch. It is deleted when the complete body proves wrong in length or digest. After a
// 404 or late headers there must be none, as no model bytes were accepted.
TEST_F(ModelDownloadServiceTest, ChecksAndFailures) {
    const QByteArray body = modelBody(6000);
    struct Case {
        const char* name;
        // A function rather than a ready Response, so a body, up to a million bytes here, is built
        // when its case runs.
        std::function<Response()> response;
        qint64 size;
        std::optional<QString> sha;
        QString error;   // the status's error
        bool partKept;   // the .part stays for the next batch
    };
    const QList<Case> cases = {
        {"upper-case digest matches", [&] { return rangeServed(body, RangeMode::honoured); }, 6000, sha256Hex(body).toUpper(),
         QString(), false},
        {"wrong digest", [&] { return rangeServed(body, RangeMode::honoured); }, 6000, QString(64, u'0'),
         "ModelChecksumException(model=sha, expected=0000000000000000..., actual=" + sha256Hex(body).left(16) + "...)", false},
        {"cut after 2000 of 6000",
         [&] {
             Response r = rangeServed(body, RangeMode::honoured);
             r.truncateAfterBytes = 2000;
             return r;
         },
         6000, sha256Hex(body), "Загрузка прервана: 2000 из 6000 байт", true},
        {"one byte short of the catalogue", [&] { return rangeServed(modelBody(999999), RangeMode::honoured); }, 1000000,
         std::nullopt, "Скачанный файл повреждён: 999999 < 1000000", false},
        {"one byte over the catalogue", [&] { return rangeServed(modelBody(1000001), RangeMode::honoured); }, 1000000,
         std::nullopt, "Скачанный файл повреждён: 1000001 > 1000000", false},
        {"404",
         [] {
             Response r;
             r.status = 404;
             // The error page has a body of its own, which must not end up in the .part.
             r.body = "no such model";
             return r;
         },
         6000, std::nullopt, "HTTP 404", false},
        {"stalled after 1500 bytes",
         [&] {
             Response r = rangeServed(body, RangeMode::honoured);
             r.stallAfterBytes = 1500;
             return r;
         },
         6000, std::nullopt, "idle timeout: нет данных 400ms", true},
        {"headers later than the connection limit",
         [&] {
             Response r = rangeServed(body, RangeMode::honoured);
             // The 3000 ms delay passes the 1000 ms connection limit. The idle limit is shorter
             // still at 400 ms, yet the expected error is the header timeout: waiting for headers
             // does not count as idle time.
             r.headerDelayMs = 3000;
             return r;
         },
         6000, std::nullopt, "header timeout: нет ответа за 1s от " + server.url("/files/late.bin"), false},
    };
    // Matched to the cases by index, so a new case needs an id at the same position. The ids sha
    // and late also appear inside expected error texts, and the checks after the loop name sha and
    // stall.
    const char* ids[] = {"upper", "sha", "cut", "short", "long", "missing", "stall", "late"};
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString id = ids[i];
        server.serve(("/files/" + id + ".bin").toUtf8(), c.response());
        auto s = service(400, 1000);
        const bool ok = run(s, {entry(id, c.size, c.sha)});
        const ModelDownloadStatus st = s->statuses()[id];
        if (c.error.isEmpty()) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(st.state, DownloadState::completed);
            EXPECT_EQ(fileBytes(target(id)), body);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(st.state, DownloadState::failed);
        EXPECT_EQ(st.error, c.error);
        // A failed status shows zero for both counts, even when the cut and stalled cases leave
        // 2000 and 1500 bytes on disk.
        EXPECT_EQ(st.receivedBytes, 0);
        EXPECT_EQ(st.totalBytes, 0);
        EXPECT_FALSE(QFile::exists(target(id))) << "no target appears after a failed check";
        EXPECT_EQ(QFile::exists(part(id)), c.partKept);
        EXPECT_TRUE(log.has("[ModelDownloadService] Ошибка скачивания " + id + " model: " + c.error));
    }
    EXPECT_TRUE(log.has("[ModelDownloadService] sha model: sha256 MISMATCH — удаляем повреждённый .part"));
    // The bytes that came before the stall have reached the disk in full, so a resume could go on
    // from 1500.
    EXPECT_EQ(QFileInfo(part("stall")).size(), 1500);
}

// Both batches go through one service, so this also shows that a failed status does not block
// another try for the same model.
TEST_F(ModelDownloadServiceTest, ACutTransferIsResumedByTheNextBatch) {
    const QByteArray body = modelBody(8000);
    Response cut = rangeServed(body, RangeMode::honoured);
    cut.truncateAfterBytes = 3000;
    server.serve("/files/resume.bin", cut);
    auto s = service();
    const ModelFileEntry e = entry("resume", 8000, sha256Hex(body));
    EXPECT_FALSE(run(s, {e}));
    EXPECT_EQ(fileBytes(part("resume")), body.left(3000));

    // Replaces the cut answer on the same path; without this the second batch would meet a
    // truncating response again.
    server.serve("/files/resume.bin", rangeServed(body, RangeMode::honoured));
    EXPECT_TRUE(run(s, {e}));
    // The first request has no .part to go on from. The second starts at 3000, the length of the
    // .part, and the digest is then checked over the old and new bytes together.
    EXPECT_EQ(server.rangeHeaders(), (QList<QByteArray>{"", "bytes=3000-"}));
    EXPECT_EQ(fileBytes(target("resume")), body);
}

// entry() fills in an address, so it is cleared here. The batch must fail with an error of its own
// that names the id.
TEST_F(ModelDownloadServiceTest, AnEntryWithoutAddressFailsWithoutARequest) {
    auto s = service();
    ModelFileEntry bundled = entry("bundled", 100);
    bundled.url.clear();
    EXPECT_FALSE(run(s, {bundled}));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(s->statuses()["bundled"].error, QString("нет адреса для скачивания: bundled"));
}

// The first file must stay completed, the second keep its .part, and the third become cancelled
// without having been requested. The trickling pass cancels while data flows, the stalled one
// while the transfer waits for data that does not come.
TEST_F(ModelDownloadServiceTest, CancelInTheSecondOfThreeFiles) {
    for (bool stalled : {false, true}) {
        SCOPED_TRACE(stalled ? "the body has stalled for good" : "the body trickles");
        published.clear();
        const QString tag = stalled ? "s" : "t";
        const QByteArray body = modelBody(40000);
        server.serve(("/files/" + tag + "1.bin").toUtf8(), rangeServed(body, RangeMode::honoured));
        Response slow = rangeServed(body, RangeMode::honoured);
        if (stalled) {
            // Must not be below the 1000 bytes the listener waits for, or the cancel would never
            // be set off.
            slow.stallAfterBytes = 1000;
        } else {
            // 40000 bytes in pieces of 500 every 30 ms make 80 pieces, about 2.4 s, which leaves
            // ample time to cancel midway.
            slow.trickleBytes = 500;
            slow.trickleIntervalMs = 30;
        }
        server.serve(("/files/" + tag + "2.bin").toUtf8(), slow);
        server.serve(("/files/" + tag + "3.bin").toUtf8(), rangeServed(body, RangeMode::honoured));
        const qsizetype before = server.requests().size();

        // The idle limit of 60 s lies far beyond the 10 s wait below, so a stalled batch that ends
        // in time was ended by the token.
        auto s = service(60000);
        auto token = std::make_shared<CancelToken>();
        const QString second = tag + "2";
        // Cancels once at least 1000 bytes of the second file are reported. Even with a delay of 0
        // the timer fires from the event loop, so cancel() does not run inside the status
        // callback.
        s->statusStream().listen([&](const ModelDownloadStatusMap& m) {
            if (m.contains(second) && m[second].state == DownloadState::downloading && m[second].receivedBytes >= 1000 &&
                !token->isCancelled()) {
                // While stalled nothing more arrives: the cancel comes from
                // outside, with the request waiting.
                QTimer::singleShot(stalled ? 200 : 0, [token] { token->cancel(); });
            }
        });
        const QList<ModelFileEntry> list = {entry(tag + "1", 40000), entry(second, 40000), entry(tag + "3", 40000)};
        bool tokenHeld = false;
        // The batch drops its tokens when it ends, so their presence has to be sampled while it
        // runs. Once seen, the flag stays true.
        s->statusStream().listen([&](const ModelDownloadStatusMap&) { tokenHeld = tokenHeld || s->tokens().value(second) == token; });
        EXPECT_FALSE(awaitFuture(s->downloadModels(list, token), 10000)) << "a cancel ends the batch long before the idle limit";
        EXPECT_TRUE(tokenHeld);
        EXPECT_TRUE(s->tokens().isEmpty()) << "the batch drops its tokens";
        EXPECT_EQ(s->statuses()[tag + "1"].state, DownloadState::completed);
        EXPECT_EQ(s->statuses()[second].state, DownloadState::cancelled);
        EXPECT_EQ(s->statuses()[tag + "3"].state, DownloadState::cancelled);
        EXPECT_TRUE(QFile::exists(part(second)));
        // The cancel waited for a published count of 1000, so at least that much must be on disk;
        // more may have arrived before it took effect.
        EXPECT_GE(QFileInfo(part(second)).size(), 1000);
        EXPECT_FALSE(QFile::exists(target(second)));
        EXPECT_EQ(server.requests().size() - before, 2) << "no request for the third file";
        EXPECT_TRUE(log.has("[ModelDownloadService] Скачивание отменено (token)"));
        EXPECT_TRUE(log.has("(.part сохранён)"));
    }
}

TEST_F(ModelDownloadServiceTest, TheStatusSequenceOfOneFileAndDeletion) {
    const QByteArray body = modelBody(300000);
    Response r = rangeServed(body, RangeMode::honoured);
    // Six pieces of 50000 bytes. The check below asks for just three downloading snapshots, as
    // neighbouring pieces may be read together.
    r.trickleBytes = 50000;
    r.trickleIntervalMs = 5;
    server.serve("/files/seq.bin", r);
    auto s = service();
    const ModelFileEntry e = entry("seq", 300000, sha256Hex(body));
    ASSERT_TRUE(run(s, {e}));
    EXPECT_EQ(statesOf("seq"), (QList<DownloadState>{DownloadState::pending, DownloadState::downloading,
                                                      DownloadState::verifying, DownloadState::completed}));
    // Starts below zero so that a first snapshot with 0 received bytes passes the check that
    // counts do not fall.
    qint64 last = -1;
    int pieces = 0;
    for (const ModelDownloadStatusMap& m : published) {
        if (m["seq"].state != DownloadState::downloading) continue;
        EXPECT_GE(m["seq"].receivedBytes, last);
        EXPECT_EQ(m["seq"].totalBytes, 300000);
        last = m["seq"].receivedBytes;
        ++pieces;
    }
    EXPECT_EQ(last, 300000);
    EXPECT_GE(pieces, 3) << "every piece is published";

    // The finished download left no .part, so one is made by hand to show that deletion removes
    // both files.
    ASSERT_TRUE(writeFile(part("seq"), "left over"));
    published.clear();
    s->deleteModels({e});
    EXPECT_FALSE(QFile::exists(target("seq")));
    EXPECT_FALSE(QFile::exists(part("seq")));
    // One deletion gives one snapshot, already without the model. The assertion must stop the test
    // here, because the next line reads element 0.
    ASSERT_EQ(published.size(), 1);
    EXPECT_FALSE(published[0].contains("seq"));
    EXPECT_TRUE(log.has("[ModelDownloadService] Удаление 1 файлов моделей"));
    EXPECT_TRUE(log.has("[ModelDownloadService] Удалён файл модели seq: " + target("seq")));
    EXPECT_TRUE(log.has("[ModelDownloadService] Удалён файл модели seq: " + part("seq")));
}

TEST_F(ModelDownloadServiceTest, VocabularyConversion) {
    const QStringList lines = {"▁a 0", "b 1", "", "<blk> 2"};
    EXPECT_EQ(ModelDownloadService::parseVocabularyLines(lines, false), (QStringList{"▁a", "b"}));
    EXPECT_EQ(ModelDownloadService::parseVocabularyLines(lines, true), (QStringList{"▁a", "b", "<blk>"}));
    // Tokens end at the last space of a line: three spaces leave two, and a sole space at the very
    // start cuts nothing, so " lead" stays whole. Position matters for the blank as well: <pad>
    // stays in first place and is dropped in last place.
    EXPECT_EQ(ModelDownloadService::parseVocabularyLines({"<pad> 0", "x 1", "   ", " lead", "<pad> 2"}, false),
              (QStringList{"<pad>", "x", "  ", " lead"}));

    // Mixes CRLF, a lone CR and LF. The lone CR after a CRLF forms an empty line, which must yield
    // no token. The literal is split before the letter a because a hex escape would otherwise take
    // it as another digit.
    const QByteArray text = "\xe2\x96\x81" "a 0\r\nb 1\r\n\r<blk> 2\n";
    struct Case {
        bool keepBlank;
        QByteArray json;
    };
    for (const Case& c : {Case{false, "{\"tokens\":[\"\xe2\x96\x81" "a\",\"b\"]}"},
                          Case{true, "{\"tokens\":[\"\xe2\x96\x81" "a\",\"b\",\"<blk>\"]}"}}) {
        const QString id = c.keepBlank ? "vocab-k" : "vocab";
        Response r = rangeServed(text, RangeMode::honoured);
        server.serve(("/files/" + id + ".bin").toUtf8(), r);
        auto s = service();
        // Size and digest describe the text as served, not the JSON that ends up in the target, so
        // both checks concern the bytes before conversion.
        ModelFileEntry e = entry(id, text.size(), sha256Hex(text));
        e.convertVocabTxtToJson = true;
        e.keepBlank = c.keepBlank;
        ASSERT_TRUE(run(s, {e})) << log.text().toStdString();
        EXPECT_EQ(fileBytes(target(id)), c.json);
    }
    EXPECT_TRUE(log.has("[setup] [ModelDownloadService] vocab .txt→.json: 2 токенов"));

    // The bytes FF and FE cannot occur in UTF-8. The size is right and no digest is given, so the
    // download itself passes and the conversion is what fails.
    const QByteArray broken = "a 0\n\xff\xfe 1\n";
    server.serve("/files/bad.bin", rangeServed(broken, RangeMode::honoured));
    auto s = service();
    ModelFileEntry e = entry("bad", broken.size());
    e.convertVocabTxtToJson = true;
    EXPECT_FALSE(run(s, {e}));
    EXPECT_FALSE(QFile::exists(target("bad"))) << "a failed conversion leaves no file";
    EXPECT_EQ(s->statuses()["bad"].state, DownloadState::failed);
    EXPECT_TRUE(s->statuses()["bad"].error->startsWith("словарь не в UTF-8"));
}

// A .part as long as the catalogue size needs no request: its digest is checked and it becomes the
// target. With size 0 the length can't be judged, so the service asks for bytes from 6000, past
// the end of the 5000-byte body, and must then start over without a Range.
TEST_F(ModelDownloadServiceTest, APartCutOffBeforeItsRenameAndA416) {
    const QByteArray body = modelBody(5000);
    server.serve("/files/whole.bin", rangeServed(body, RangeMode::honoured));
    server.serve("/files/other.bin", rangeServed(body, RangeMode::honoured));
    // The program ended between the last byte and the rename.
    ASSERT_TRUE(writeFile(part("whole"), body));
    // A .part longer than what the server has (the catalogue gives no size).
    ASSERT_TRUE(writeFile(part("other"), modelBody(6000)));
    auto s = service();
    EXPECT_TRUE(run(s, {entry("whole", 5000, sha256Hex(body)), entry("other", 0, sha256Hex(body))})) << log.text().toStdString();
    EXPECT_EQ(fileBytes(target("whole")), body);
    EXPECT_EQ(fileBytes(target("other")), body);
    // Both headers belong to the second entry: the refused resume and the fresh request.
    EXPECT_EQ(server.rangeHeaders(), (QList<QByteArray>{"bytes=6000-", ""})) << "no request for the whole .part";

    // A whole-length .part with the wrong bytes is refused and deleted.
    ASSERT_TRUE(writeFile(part("bad"), QByteArray(5000, 'z')));
    EXPECT_FALSE(run(s, {entry("bad", 5000, sha256Hex(body))}));
    EXPECT_FALSE(QFile::exists(part("bad")));
    EXPECT_FALSE(QFile::exists(target("bad")));
}

TEST_F(ModelDownloadServiceTest, TwoBatchesWithOneFileShareItsDownload) {
    const QByteArray body = modelBody(60000);
    Response slow = rangeServed(body, RangeMode::honoured);
    slow.trickleBytes = 10000;
    slow.trickleIntervalMs = 20;
    server.serve("/files/shared.bin", slow);
    server.serve("/files/own.bin", rangeServed(body, RangeMode::honoured));
    auto s = service();
    const ModelFileEntry shared = entry("shared", 60000, sha256Hex(body));
    // Neither future is awaited before both batches are started. The slow body takes six pieces at
    // 20 ms intervals, which keeps the first transfer running when the second batch arrives.
    QFuture<bool> first = s->downloadModels({shared});
    // The extra entry gives the second batch work of its own besides the file it waits for.
    QFuture<bool> second = s->downloadModels({shared, entry("own", 60000)});
    EXPECT_TRUE(awaitFuture(first, 20000));
    EXPECT_TRUE(awaitFuture(second, 20000));
    int sharedRequests = 0;
    for (const auto& r : server.requests()) sharedRequests += r.path == "/files/shared.bin";
    EXPECT_EQ(sharedRequests, 1) << "one .part, written by one transfer";
    EXPECT_EQ(fileBytes(target("shared")), body);
    EXPECT_TRUE(log.has("[ModelDownloadService] shared model: уже скачивается другим пакетом — ждём его результат"));
}

TEST_F(ModelDownloadServiceTest, ABodyPastTheCatalogueSizeIsRefusedBeforeItReachesTheDisk) {
    for (const OversizeCase& c : oversizeCases()) {
        SCOPED_TRACE(c.name);
        // Combines the kind of transfer and the resumed length, giving bigl0, bigc0, bigl4096 and
        // bigc4096, so the cases share neither paths nor .part files.
        const QString id = QStringLiteral("big") + (c.chunked ? "c" : "l") + QString::number(c.resumed);
        server.serve(("/files/" + id + ".bin").toUtf8(), oversizeResponse(c));
        const QByteArray resumed = LoopbackHttpServer::patternBytes(0, c.resumed);
        if (c.resumed > 0) ASSERT_TRUE(writeFile(part(id), resumed));
        published.clear();
        auto s = service();
        EXPECT_FALSE(run(s, {entry(id, kOversizeExpected)}));
        const ModelDownloadStatus st = s->statuses()[id];
        EXPECT_EQ(st.state, DownloadState::failed);
        // An error in another form gives -1, which fails both checks. With a Content-Length the
        // report must be 10485760; a chunked body must report between 1048577 and 2097152.
        const qint64 reported = oversizeReportedBytes(st.error.value_or(QString()));
        EXPECT_TRUE(oversizeReportedWell(c, reported)) << st.error.value_or(QString()).toStdString();
        // The highest count seen in the snapshots must stay within 1048576. The larger number may
        // appear in the error text alone.
        qint64 most = 0;
        for (const ModelDownloadStatusMap& m : published) most = std::max(most, m.value(id).receivedBytes);
        EXPECT_LE(most, kOversizeExpected) << "no published count passed the size";
        EXPECT_FALSE(QFile::exists(target(id)));
        EXPECT_EQ(QFile::exists(part(id)), c.resumed > 0) << "nothing of the refused body stays";
        if (c.resumed > 0) EXPECT_EQ(fileBytes(part(id)), resumed) << "the earlier good bytes stay";
        EXPECT_EQ(server.rangeHeaders().last(), c.resumed > 0 ? "bytes=4096-" : "");
    }
}

TEST_F(ModelDownloadServiceTest, AFileLargerThanTheFreeSpaceFailsBeforeItsRequest) {
    SmallFileSystem fs(4);
    ASSERT_TRUE(fs.available()) << fs.why().toStdString();
    // Built by hand because service() puts the models under dir, while here they must lie on the
    // small file system. For the same reason target() and part() do not apply to this test.
    ModelDownloadService::Options o;
    o.modelsDir = fs.filePath("models");
    auto s = std::make_shared<ModelDownloadService>(o);
    server.serve("/files/huge.bin", rangeServed(modelBody(8 * 1024 * 1024), RangeMode::honoured));
    EXPECT_FALSE(awaitFuture(s->downloadModels({entry("huge", 8 * 1024 * 1024)}), 30000));
    EXPECT_TRUE(server.requests().isEmpty());
    const QString error = s->statuses()["huge"].error.value_or(QString());
    // 8 MB for the file and 16 MB in reserve make 24.0 MB. The free amount varies with the file
    // system, so the text is checked up to that number and again after it.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Недостаточно места на диске: нужно 24.0 МБ (файл 8.0 МБ и запас 16 МБ), свободно ")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(" МБ в ") + fs.filePath("models/stt"))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(fs.filePath("models/stt/huge.bin.part")));
}
