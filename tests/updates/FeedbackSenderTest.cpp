// The signed upload against a scripted standard-library Python peer on
// 127.0.0.1 (feedback_peer.py), which parses the multipart body with `email`
// and checks the signature with `hmac`; kept bundles and the clipboard note
// read with xclip on a desktop of the test's own.

#include "DesktopSession.h"
#include "FeedbackBundleReading.h"
#include "FeedbackPeer.h"
#include "support/TestSupport.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "platform/linux/LinuxClipboard.h"
#include "updates/FeedbackArchiveBuilder.h"
#include "updates/FeedbackSender.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace varnel {
namespace {

// 64 digits in both letter cases. The sender and the peer read it from the same key file, and
// TearDown searches the logs for it.
const QByteArray kKey = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// A small report with Cyrillic text, so that non-ASCII characters pass through the JSON, the
// signature and the multipart body. Each call takes the current time: compare against the same
// object, not a second one.
FeedbackReport sampleReport(const QString& message) {
    FeedbackReport::Fields f;
    f.type = FeedbackType::bugReport;
    f.userMessage = message;
    f.systemInfo = {{QStringLiteral("os"), QStringLiteral("linux")}};
    f.logs = {{QStringLiteral("app.log"), QStringLiteral("ERROR диктовка")}};
    f.errors = {QStringLiteral("[app.log] ERROR диктовка")};
    f.createdAt = LocalDateTime::now();
    f.appVersion = QStringLiteral(VARNEL_VERSION);
    return FeedbackReport(std::move(f));
}

// A port nobody listens on.
int closedPort() {
    // Port 0 lets the system pick a free port. Its number has to be read before close(), since a
    // server that isn't listening reports 0.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

// Reads the clipboard through a separate xclip process, with DISPLAY set only for that process. If
// xclip fails or takes longer than ten seconds the text is most likely empty, and the caller's
// comparison fails.
QString clipboardText(const std::string& display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Gives each test its own folder, key file and logger, while one desktop serves the whole suite.
// Waits between attempts and console lines are recorded in members, so a test can check them after
// the send.
class FeedbackSenderTest : public ::testing::Test {
protected:
    // Runs once for this suite and once for the derived upload suite. Both use the same static
    // pointer, which is why the teardown clears it.
    static void SetUpTestSuite() { desktop = new test::DesktopSession(test::DesktopSession::Options{false, {}}); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override {
        // Set for the test process itself, so that the clipboard object writes to the test's
        // desktop and not to the user's.
        env.set("DISPLAY", QString::fromStdString(desktop->display()));
        keyFile = dir.filePath(QStringLiteral("feedback_signing_key"));
        // The line break after the key belongs to the check: uploads signed from this file must
        // still verify.
        writeKey(kKey + "\n", 0600);
        // Only named here. The sender has to create both levels, and a test checks the mode of the
        // result.
        folder = dir.filePath(QStringLiteral("data/feedback"));
        log = FileLogger::openPath(dir.filePath(QStringLiteral("app.log")));
        before = AppLog::debugPrintFunction();
        // The hook refers to this fixture, so TearDown must put the old one back before the object
        // goes away.
        AppLog::setDebugPrintFunction([this](const QString& line) { console << line; });
    }
    void TearDown() override {
        AppLog::setDebugPrintFunction(before);
        // Nothing of the key reaches a log line.
        log->flush();
        // File and console output are searched together, for every test of the fixture.
        const QString written = test::readTextFile(log->path()) + console.join(QLatin1Char('\n'));
        EXPECT_FALSE(written.contains(QString::fromLatin1(kKey), Qt::CaseInsensitive));
        // The first twenty digits alone would reveal a shortened key. They contain no letters, so
        // letter case doesn't matter here.
        EXPECT_FALSE(written.contains(QStringLiteral("00112233445566778899")));
    }

    // The mode is set by chmod after writing, so the umask has no say in it. Calling this again
    // replaces the key for the sends that follow.
    void writeKey(const QByteArray& text, int mode) {
        ASSERT_TRUE(test::writeFile(keyFile, text));
        ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), mode), 0);
    }

    // Makes a sender over the fixture's folder, key file and log. Its delay function refers to the
    // fixture, so the sender must not be used after the test ends.
    std::shared_ptr<FeedbackSender> sender(const QString& endpoint, int headLimitMs = 30000) {
        FeedbackSender::Options o;
        o.endpoint = endpoint;
        o.folder = folder;
        o.keyFile = keyFile;
        o.clipboard = std::make_shared<LinuxClipboard>();
        // Notes the requested wait and returns a finished future: the pauses of 2000 and 4000 ms
        // are checked without being waited for.
        o.delay = [this](int ms) {
            waits.push_back(ms);
            return readyFuture();
        };
        o.headLimitMs = headLimitMs;
        return std::make_shared<FeedbackSender>(log, std::move(o));
    }

    // A folder that was never created gives an empty list, the same as an empty one.
    QStringList kept() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }
    QString logText() {
        log->flush();
        return test::readTextFile(log->path());
    }

    static test::DesktopSession* desktop;
    QTemporaryDir dir;
    test::EnvGuard env;
    QString keyFile;
    QString folder;
    std::shared_ptr<FileLogger> log;
    DebugPrintFn before;
    QStringList console;
    std::vector<int> waits;
};
test::DesktopSession* FeedbackSenderTest::desktop = nullptr;

// Expected outcome of one upload, filled by position in the list below. The name ends up in the
// test's name, so it has to be unique and made of letters and digits.
struct UploadCase {
    const char* name;
    Json script;  // null: no peer, a closed port
    QString message;
    std::optional<QString> email;
    int headLimitMs;
    FeedbackSendStatus status;
    std::optional<QString> reference;
    std::optional<QString> error;
    std::optional<int> httpStatus;
    // Requests the peer saw, which can be fewer than the attempts: a refused connection counts as
    // an attempt but leaves no request.
    size_t requests;
    // Pauses between attempts, so three attempts give two values.
    std::vector<int> waits;
};

// A case prints as its name (the test's name holds it).
void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the plain fixture from outside, so the TEST_F tests can go on using that
// fixture without one.
class FeedbackUploadTest : public FeedbackSenderTest, public ::testing::WithParamInterface<UploadCase> {};

// Sends one real bundle and checks three things in turn: the result, what is left on disk and in
// the clipboard, and each request as the peer parsed it.
TEST_P(FeedbackUploadTest, AnswersAndWhatIsKept) {
    const UploadCase& c = GetParam();
    std::unique_ptr<test::FeedbackPeer> peer;
    // The peer is given the same key file, so it can work out the signature on its own.
    if (!c.script.is_null()) peer = std::make_unique<test::FeedbackPeer>(dir.path(), keyFile, c.script);
    const QString url = peer ? peer->url() : QStringLiteral("http://127.0.0.1:%1/api/feedback").arg(closedPort());
    const FeedbackReport report = sampleReport(c.message);
    const QByteArray zip = FeedbackArchiveBuilder(log).buildZip(report);

    const FeedbackSendResult result = awaitFuture(sender(url, c.headLimitMs)->send(zip, report, c.email), 60000);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.reference, c.reference);
    EXPECT_EQ(result.message, c.error);
    EXPECT_EQ(result.httpStatus, c.httpStatus);
    // Also shows whether there were retries: an empty list means the first answer was final.
    EXPECT_EQ(waits, c.waits);
    // A delivered report leaves no copy behind. Every other outcome has to keep one and say where
    // it is.
    if (c.status == FeedbackSendStatus::sent) {
        EXPECT_EQ(kept(), QStringList());
        EXPECT_FALSE(result.savedPath);
    } else {
        ASSERT_TRUE(result.savedPath);
        EXPECT_EQ(kept().size(), 1);
        QFile f(*result.savedPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The kept file must be the same bytes that were to be sent, readable only by its owner,
        // in a folder closed to others.
        EXPECT_EQ(f.readAll(), zip);
        EXPECT_EQ(test::fileMode(*result.savedPath), 0600);
        EXPECT_EQ(test::fileMode(folder), 0700);
        EXPECT_EQ(clipboardText(desktop->display()), QStringLiteral("Отчёт обратной связи сохранён: ") + *result.savedPath);
    }
    // With a closed port there are no requests to look at.
    if (!peer) return;
    const std::vector<Json> requests = peer->requests();
    ASSERT_EQ(requests.size(), c.requests);
    // The expected meta is the exact serialized text. The signature covers that text, so even a
    // different key order would matter.
    const QString meta = QString::fromStdString(report.toJson().dump());
    // A retry has to carry the complete, signed request again, not only the first attempt.
    for (const Json& r : requests) {
        EXPECT_EQ(r["path"], "/api/feedback");
        EXPECT_TRUE(r["signature_ok"].get<bool>());
        EXPECT_EQ(r["headers"]["accept"], "application/json");
        EXPECT_EQ(r["headers"]["x-app-version"], VARNEL_VERSION);
        // rfind with position 0 tests for a prefix; the boundary after it differs.
        EXPECT_EQ(r["headers"]["content-type"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
        QStringList names;
        for (const Json& field : r["fields"]) names << QString::fromStdString(field["name"].get<std::string>());
        // The order of the fields is fixed. The address comes fifth when there is one, and an
        // empty address is treated like none.
        QStringList expected{QStringLiteral("type"), QStringLiteral("message"), QStringLiteral("meta"), QStringLiteral("app_version")};
        if (c.email && !c.email->isEmpty()) expected << QStringLiteral("reporter_email");
        expected << QStringLiteral("file");
        ASSERT_EQ(names, expected);
        const Json& fields = r["fields"];
        EXPECT_EQ(fields[0]["text"], "bug_report");
        EXPECT_EQ(QString::fromStdString(fields[1]["text"].get<std::string>()), c.message);
        EXPECT_EQ(QString::fromStdString(fields[2]["text"].get<std::string>()), meta);
        EXPECT_EQ(fields[3]["text"], VARNEL_VERSION);
        if (c.email && !c.email->isEmpty()) EXPECT_EQ(QString::fromStdString(fields[4]["text"].get<std::string>()), *c.email);
        // Taken from the end, because its index is 4 without an address and 5 with one.
        const Json& file = fields.back();
        EXPECT_EQ(file["filename"], "feedback.zip");
        EXPECT_EQ(file["content_type"], "application/octet-stream");
        // The peer reports the file as base64, since JSON can't hold raw bytes.
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(file["base64"].get<std::string>())), zip);
    }
}

// One scripted answer. With close set, later connections are refused; delayMs holds the answer
// back.
Json answer(int status, const std::string& body, bool close = false, int delayMs = 0) {
    return Json{{"status", status}, {"body", body}, {"close", close}, {"delay_ms", delayMs}};
}

// A 404 is final after one request, while 503, 500 and network failures are tried three times. The
// last HTTP answer decides the result: three 503s report "busy 3", and a 500 followed by two
// refusals is still error 500, not offline. Where no attempt got an answer the status is
// offlineSaved. In the last case the answer needs 3000 ms against a limit of 400, so three
// requests arrive and none counts as answered.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedbackUploadTest,
    ::testing::Values(
        UploadCase{"CreatedWithAReference", Json::array({answer(201, R"({"reference":"FB-7","issue_url":"x"})")}),
                   QStringLiteral("Всё сломалось"), QStringLiteral("me@example.org"), 30000, FeedbackSendStatus::sent,
                   QStringLiteral("FB-7"), std::nullopt, std::nullopt, 1, {}},
        UploadCase{"EmptyMessageNoEmailBodyNotJson", Json::array({answer(200, "thanks")}), QString(), std::nullopt, 30000,
                   FeedbackSendStatus::sent, std::nullopt, std::nullopt, std::nullopt, 1, {}},
        UploadCase{"EmptyEmailSendsNoField", Json::array({answer(200, "{}")}), QStringLiteral("x"), QString(), 30000,
                   FeedbackSendStatus::sent, std::nullopt, std::nullopt, std::nullopt, 1, {}},
        UploadCase{"RefusedWith404OnceOnly", Json::array({answer(404, R"({"message":"нет такого отчёта"})")}),
                   QStringLiteral("x"), std::nullopt, 30000, FeedbackSendStatus::error, std::nullopt,
                   QStringLiteral("HTTP 404: нет такого отчёта"), 404, 1, {}},
        UploadCase{"Unavailable503ThreeTimes",
                   Json::array({answer(503, R"({"message":"busy 1"})"), answer(503, R"({"message":"busy 2"})"),
                                answer(503, R"({"message":"busy 3"})")}),
                   QStringLiteral("x"), std::nullopt, 30000, FeedbackSendStatus::error, std::nullopt,
                   QStringLiteral("HTTP 503: busy 3"), 503, 3, {2000, 4000}},
        UploadCase{"ClosedPortThreeTimes", nullptr, QStringLiteral("x"), std::nullopt, 30000,
                   FeedbackSendStatus::offlineSaved, std::nullopt, std::nullopt, std::nullopt, 0, {2000, 4000}},
        UploadCase{"Answer500ThenRefusals", Json::array({answer(500, R"({"message":"oops"})", true)}), QStringLiteral("x"),
                   std::nullopt, 30000, FeedbackSendStatus::error, std::nullopt, QStringLiteral("HTTP 500: oops"), 500, 1,
                   {2000, 4000}},
        UploadCase{"HeadPastTheLimitIsNoAnswer", Json::array({answer(201, R"({"reference":"late"})", false, 3000)}),
                   QStringLiteral("x"), std::nullopt, 400, FeedbackSendStatus::offlineSaved, std::nullopt, std::nullopt,
                   std::nullopt, 3, {2000, 4000}}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

// The peer answers once with 503 and then refuses, so a single send produces both kinds of attempt
// line: attempt 1 with the HTTP error, 2 and 3 with a network error. The closing line still names
// the 503.
TEST_F(FeedbackSenderTest, LogLinesOfRetriesAndTheKeptBundle) {
    test::FeedbackPeer peer(dir.path(), keyFile, Json::array({answer(503, R"({"message":"busy"})", true)}));
    const FeedbackReport report = sampleReport(QStringLiteral("x"));
    // Three bytes that are no real archive are enough, and they explain the 3 in the expected
    // lines.
    const FeedbackSendResult result = awaitFuture(sender(peer.url())->send(QByteArray("zip"), report), 60000);
    ASSERT_TRUE(result.savedPath);
    const QString text = logText();
    // The network lines stop at the colon because the error text after it comes from the system.
    for (const QString& line : {QStringLiteral("Отправка: 3 байт ZIP, meta "), QStringLiteral("Попытка 1/3: HTTP 503: busy"),
                                QStringLiteral("Попытка 2/3 (сеть): "), QStringLiteral("Попытка 3/3 (сеть): "),
                                QStringLiteral("Сервер отклонил: HTTP 503: busy; сохранено локально"),
                                QStringLiteral("ZIP сохранён локально: ") + *result.savedPath}) {
        EXPECT_TRUE(text.contains(line)) << line.toStdString();
    }
    const QString said = console.join(QLatin1Char('\n'));
    EXPECT_TRUE(said.contains(QStringLiteral("[feedback-send] Отправка 3 байт...")));
    EXPECT_TRUE(said.contains(QStringLiteral("[feedback-send] Сетевая ошибка (2/3): ")));
    EXPECT_TRUE(said.contains(QStringLiteral("[feedback-send] Файл сохранён: ") + *result.savedPath));
}

// No request without a safe endpoint and a usable key; the bundle is kept.
TEST_F(FeedbackSenderTest, NothingSentWithoutASafeEndpointAndAUsableKey) {
    // The peer would accept any request, so the count of zero at the end means that none was made.
    test::FeedbackPeer peer(dir.path(), keyFile, Json::array({answer(201, "{}")}));
    struct Row {
        const char* name;
        std::function<void()> arrange;
        QString endpoint;
    };
    // Each row sets up its own key, because the rows share one file. The last two put a good key
    // back, which leaves the endpoint as the only reason not to send. The 63-digit key is one
    // short.
    const std::vector<Row> rows{
        {"no key file", [this] { QFile::remove(keyFile); }, peer.url()},
        {"key file 0644", [this] { writeKey(kKey, 0644); }, peer.url()},
        {"key of 63 digits", [this] { writeKey(kKey.left(63), 0600); }, peer.url()},
        {"plain http elsewhere", [this] { writeKey(kKey, 0600); }, QStringLiteral("http://example.org/api/feedback")},
        {"no endpoint", [this] { writeKey(kKey, 0600); }, QString()},
    };
    int keptBefore = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        const FeedbackReport report = sampleReport(QStringLiteral("x"));
        const FeedbackSendResult result = awaitFuture(sender(row.endpoint)->send(QByteArray("zip"), report), 60000);
        EXPECT_EQ(result.status, FeedbackSendStatus::error);
        // No message and no HTTP status: this sets an unconfigured sender apart from a server's
        // refusal, which has both.
        EXPECT_FALSE(result.message);
        EXPECT_FALSE(result.httpStatus);
        ASSERT_TRUE(result.savedPath);
        EXPECT_TRUE(QFile::exists(*result.savedPath));
        // The folder is not emptied between rows, so the count must grow by exactly one each time.
        EXPECT_EQ(kept().size(), ++keptBefore);
    }
    EXPECT_EQ(peer.requests().size(), 0u);
    // One line per row; a new row changes this number.
    EXPECT_EQ(logText().count(QStringLiteral("Отправка не настроена — сохранено локально")), 5);
}

// File names carry the time to the second, so a second save needs a suffix. Without ".zip" the
// first name must equal the second without "-2.zip" for them to share a second; if the clock moved
// on in between, only the names' being different is checked.
TEST_F(FeedbackSenderTest, TwoBundlesInOneSecondAreBothKept) {
    // Saving needs no endpoint, so an empty one will do.
    auto s = sender(QString());
    const QString first = awaitFuture(s->saveLocally(QByteArray("first")));
    const QString second = awaitFuture(s->saveLocally(QByteArray("second")));
    EXPECT_NE(first, second);
    EXPECT_EQ(test::readTextFile(first), QStringLiteral("first"));
    EXPECT_EQ(test::readTextFile(second), QStringLiteral("second"));
    EXPECT_EQ(test::fileMode(first), 0600);
    EXPECT_EQ(test::fileMode(second), 0600);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("feedback_")));
    // Within one second the later one takes "-2".
    if (first.chopped(4) == second.chopped(6)) EXPECT_TRUE(second.endsWith(QStringLiteral("-2.zip")));
}

TEST_F(FeedbackSenderTest, AClipboardThatCannotBeWrittenStillKeepsTheBundle) {
    // Without a display xclip can't run properly. That must end in a log line only, with the file
    // kept and its path returned.
    env.unset("DISPLAY");
    const QString path = awaitFuture(sender(QString())->saveLocally(QByteArray("zip")));
    EXPECT_EQ(test::readTextFile(path), QStringLiteral("zip"));
    EXPECT_TRUE(console.join(QLatin1Char('\n')).contains(QStringLiteral("[feedback-send] Не удалось скопировать путь: xclip exitCode=")))
        << console.join(QLatin1Char('\n')).toStdString();
}

// When the bundle can't even be kept there is no result to return, so the send fails with an
// exception.
TEST_F(FeedbackSenderTest, AFolderThatCannotBeMadeFailsTheSend) {
    // A plain file takes the name of the parent folder, so data/feedback can't be created below
    // it.
    ASSERT_TRUE(test::writeFile(dir.filePath(QStringLiteral("data")), "a file, not a folder"));
    const FeedbackReport report = sampleReport(QStringLiteral("x"));
    // The pointer to the sender is gone after this statement, before the future is awaited; the
    // work must not depend on the caller holding it.
    QFuture<FeedbackSendResult> sending = sender(QString())->send(QByteArray("zip"), report);
    try {
        awaitFuture(sending);
        ADD_FAILURE() << "the send succeeded";
    } catch (const VarnelError& e) {
        // The message has to name the folder, so the user can see which path is blocked.
        EXPECT_TRUE(e.message().contains(folder)) << e.message().toStdString();
    }
}

TEST(FeedbackSenderEndpoint, OnlyHttpsOrLoopbackHttp) {
    const std::vector<std::pair<const char*, bool>> rows{
        {"https://feedback.example.org/api/feedback", true}, {"http://127.0.0.1:8080/api/feedback", true},
        {"http://localhost/api/feedback", true},            {"http://[::1]:9/api/feedback", true},
        {"http://example.org/api/feedback", false},         {"http://127.0.0.2/api/feedback", false},
        {"http://localhost.example.org/x", false},          {"ftp://127.0.0.1/x", false},
        {"", false},                                         {"not a url", false},
    };
    for (const auto& [url, secure] : rows) EXPECT_EQ(FeedbackSender::isSecureEndpoint(QString::fromUtf8(url)), secure) << url;
}

// "k" is no hex digit, so this key works only if its characters are used as bytes and not decoded
// first. The Cyrillic meta fixes UTF-8 as the encoding that gets signed.
TEST(FeedbackSenderSign, HmacOfTheMetaKeyedWithTheKeyText) {
    // python3 -c 'import hmac,hashlib; print(hmac.new(b"k"*64, "мета".encode(), hashlib.sha256).hexdigest())'
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                        QStringLiteral("import hmac,hashlib; print(hmac.new(b'k'*64, 'мета'.encode(), hashlib.sha256).hexdigest())")});
    ASSERT_TRUE(p.waitForFinished(10000));
    // hexdigest prints lower-case digits, so the signature has to be lower-case as well; trimmed()
    // removes the line break that print adds.
    EXPECT_EQ(FeedbackSender::sign(QStringLiteral("мета"), QByteArray(64, 'k')), QString::fromLatin1(p.readAllStandardOutput().trimmed()));
}

}  // namespace
}  // namespace varnel
