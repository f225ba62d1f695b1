// The manifest service over the real HTTP client and a loopback server, with
// documents signed by the independent signer.
#include "ManifestSigning.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ManifestHttpFetcher.h"
#include "runtime/ManifestNetworkError.h"
#include "runtime/ManifestService.h"
#include "runtime/ManifestSignatureError.h"
#include "runtime/ManifestTrustRegistry.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Signs the whole set once, on first use, and shares it between the tests. Three signers cover a
// current key, an older trusted key and an unknown one. The last three documents carry a signature
// over the text as sent, one that decodes to 63 bytes, and one that is not base64.
SignedManifests& signedSet() {
    static SignedManifests set = [] {
        const Json doc = sampleManifest(6);
        return signManifests({"new", "old", "stranger"},
                             {{"byNew", doc, "new"},
                              {"byOld", doc, "old"},
                              {"byStranger", doc, "stranger"},
                              {"overText", doc, "new", true},
                              {"sig63", doc, "new", false, QString::fromLatin1(QByteArray(63, 'x').toBase64())},
                              {"notBase64", doc, "new", false, QStringLiteral("not*base64==")}});
    }();
    return set;
}

// An unknown name gives an empty body and not an error, so a misspelt name shows up as an empty
// response.
QByteArray body(const char* name) { return signedSet().bodies.value(QString::fromLatin1(name)); }

// The signed document changed as the text of a JSON value.
QByteArray edited(const char* name, const std::function<void(OrderedJson&)>& edit, int indent = -1) {
    // The ordered JSON type keeps members in document order, so only the edit moves them. The text
    // is written anew each time: with the default indent of -1 it has no whitespace, and even an
    // edit that does nothing changes the bytes.
    OrderedJson doc = OrderedJson::parse(body(name).toStdString());
    edit(doc);
    return QByteArray::fromStdString(doc.dump(indent));
}

// One value for success and one for each exception type that the table test catches.
enum class Outcome { verified, network, signature, format };

// One exchange and what must come of it. The defaults describe the common case, so a row spells
// out only what differs. The text <url> in a message or log line is replaced at run time, since
// the server's port is not known here.
struct Row {
    const char* name;
    LoopbackHttpServer::Response response;
    Outcome outcome;
    QString message;      // the error's message (the start of it for decoder texts)
    QString logLine = {};  // a line the call prints
    int timeoutMs = 30000;
    QList<QByteArray> ring = {};  // empty: new, then old
    bool emptyRing = false;
    std::optional<int> status = std::nullopt;
    // Two matches the default ring of two keys. Rows with 0 demand that the call fails before any
    // signature is checked.
    int checksAtMost = 2;  // signature checks the call may run
};

LoopbackHttpServer::Response ok(QByteArray bytes, QByteArray type = "application/json") {
    LoopbackHttpServer::Response r;
    r.body = std::move(bytes);
    r.contentType = std::move(type);
    return r;
}

// Shared by the rows in which every check ran and none matched, so that a tampered document and an
// unknown signer read the same to the user.
const QString kFailed = QStringLiteral(
    "Ed25519 подпись манифеста не прошла верификацию (возможно, manifest подменён или подписан неправильным ключом)");

TEST(ManifestServiceFetch, EveryOutcomeOfOneExchange) {
    const SignedManifests& keys = signedSet();
    LoopbackHttpServer::Response notModified = ok(QByteArray());
    notModified.status = 304;
    LoopbackHttpServer::Response slow = ok(body("byNew"));
    // Twice the row's limit of 1500 ms, so the client gives up first. The message says 1s because
    // 1500 ms is cut down to whole seconds.
    slow.headerDelayMs = 3000;

    // The signature covers a canonical form of the parsed manifest. Changed whitespace, member
    // order or unknown keys therefore still verify, while a changed size_bytes or version does
    // not. The row with a 33-byte second key shows that all key lengths are checked first: key #0
    // would match the document, yet no check may run.
    const std::vector<Row> rows = {
        {"new key", ok(body("byNew")), Outcome::verified, {},
         "[runtime] [ManifestService] manifest verify сошёлся на ключе #0 из 2 (keyring [new,old])"},
        {"old key", ok(body("byOld")), Outcome::verified, {},
         "[runtime] [ManifestService] manifest verify сошёлся на ключе #1 из 2 (keyring [new,old])"},
        {"unknown signer", ok(body("byStranger")), Outcome::signature, kFailed,
         "[runtime] [ManifestService] Ed25519 verify FAILED — manifest отвергнут"},
        {"signature over the received text", ok(body("overText")), Outcome::signature, kFailed},
        {"known field changed after signing",
         ok(edited("byNew", [](OrderedJson& d) { d["components"]["model-1"]["size_bytes"] = 1004098; })),
         Outcome::signature, kFailed},
        {"version changed after signing", ok(edited("byNew", [](OrderedJson& d) { d["version"] = "2026.12.2"; })),
         Outcome::signature, kFailed},
        {"blanks removed", ok(edited("byNew", [](OrderedJson&) {})), Outcome::verified, {}},
        {"members reordered and re-indented",
         ok(edited("byNew",
                   [](OrderedJson& d) {
                       // Rebuilds the document with its top-level members and its components in
                       // reverse order; the ordered type keeps the order of insertion, so the text
                       // really changes.
                       OrderedJson r = OrderedJson::object();
                       for (auto it = d.rbegin(); it != d.rend(); ++it) r[it.key()] = it.value();
                       OrderedJson comps = OrderedJson::object();
                       // Reads the old components out of r, so comps must be complete before it
                       // replaces them there.
                       for (auto it = r["components"].rbegin(); it != r["components"].rend(); ++it) comps[it.key()] = it.value();
                       r["components"] = comps;
                       d = r;
                   },
                   7)),
         Outcome::verified, {}},
        {"unknown key added",
         ok(edited("byNew", [](OrderedJson& d) {
             // One unknown member at the top and one inside a component: neither level may let
             // unknown keys into the signed form.
             d["mirror"] = "elsewhere";
             d["components"]["model-2"]["x_note"] = {1, 2};
         })),
         Outcome::verified, {}},
        {"63-byte signature", ok(body("sig63")), Outcome::signature,
         QStringLiteral("Ed25519 signature должна быть 64 байта, получено 63"), {}, 30000, {}, false, std::nullopt, 0},
        {"signature not base64", ok(body("notBase64")), Outcome::signature,
         QStringLiteral("невалидный base64 в signature: "), {}, 30000, {}, false, std::nullopt, 0},
        {"bad UTF-8", ok(body("byNew").replace("Модель", "Мод\xff\xfeль")), Outcome::format,
         QStringLiteral("невалидный UTF-8: "), {}, 30000, {}, false, std::nullopt, 0},
        {"200 with an empty body", ok(QByteArray()), Outcome::network, QStringLiteral("пустой response body"), {}, 30000,
         {}, false, std::nullopt, 0},
        {"304", notModified, Outcome::network, QStringLiteral("HTTP 304 от <url>"), {}, 30000, {}, false, 304, 0},
        {"1.5 s limit against a 3 s server", slow, Outcome::network, QStringLiteral("timeout после 1s при загрузке <url>"),
         "[runtime] [ManifestService] fetch start url=<url>, timeout=1s", 1500, {}, false, std::nullopt, 0},
        {"content type text/html", ok(body("byNew"), "text/html"), Outcome::verified, {},
         "[runtime] [ManifestService] fetch done status=200, bytes=" + QString::number(body("byNew").size()) +
             ", content-type=text/html"},
        {"no content type", ok(body("byNew"), QByteArray()), Outcome::verified, {}, "content-type=-"},
        {"empty key ring", ok(body("byNew")), Outcome::signature,
         QStringLiteral("нет доверенных manifest-ключей для платформы клиента"), {}, 30000, {}, true, std::nullopt, 0},
        {"31-byte key", ok(body("byNew")), Outcome::signature,
         QStringLiteral("Ed25519 public key должен быть 32 байта, получено 31 (ключ #0)"), {}, 30000,
         {keys.publicKeys["new"].left(31), keys.publicKeys["old"]}, false, std::nullopt, 0},
        {"short second key", ok(body("byNew")), Outcome::signature,
         QStringLiteral("Ed25519 public key должен быть 32 байта, получено 33 (ключ #1)"), {}, 30000,
         {keys.publicKeys["new"], keys.publicKeys["old"] + "x"}, false, std::nullopt, 0},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row, so that the request count below belongs to this row alone.
        LoopbackHttpServer server;
        server.serve("/runtime/linux/manifest.json", row.response);
        const QString url = server.url(QStringLiteral("/runtime/linux/manifest.json"));
        // An empty ring in a row stands for the default pair, which is why a ring that really is
        // empty needs its own flag.
        const QList<QByteArray> ring = row.emptyRing ? QList<QByteArray>()
                                       : row.ring.isEmpty() ? QList<QByteArray>{keys.publicKeys["new"], keys.publicKeys["old"]}
                                                            : row.ring;
        int checks = 0;
        // The fetcher, key source, signature check and hash are all passed in. The real check is
        // wrapped only to count its calls; checks is declared before the service, so the captured
        // reference outlives it.
        ManifestService service(
            &ManifestHttpFetcher::get, [ring] { return ring; },
            [&checks](const QByteArray& m, const QByteArray& s, const QByteArray& k) {
                ++checks;
                return ManifestService::verifyEd25519(m, s, k);
            },
            &ManifestService::sha256Hex);
        LogCapture log;
        QString message = row.message;
        message.replace(QStringLiteral("<url>"), url);
        QString line = row.logLine;
        line.replace(QStringLiteral("<url>"), url);
        try {
            // The outer wait of 20 s keeps a lost result from hanging the test; it is well above
            // the 1.5 s limit that one row sets for the exchange.
            VerifiedManifest v = awaitFuture(service.fetch(url, row.timeoutMs), 20000);
            EXPECT_EQ(row.outcome, Outcome::verified) << "verified unexpectedly";
            // Callers get the received bytes and not the canonical text, so whitespace and unknown
            // keys survive.
            EXPECT_EQ(v.rawBytes, row.response.body) << "the verified bytes are the body as received";
            EXPECT_EQ(v.manifest.components.size(), 6);
            EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] [ManifestService] manifest verified ✓"))) << log.text().toStdString();
        } catch (const ManifestNetworkError& e) {
            EXPECT_EQ(row.outcome, Outcome::network) << e.toString().toStdString();
            // Network messages are compared whole. Signature and format messages are compared by
            // their start, because a decoder may add its own text after it.
            EXPECT_EQ(e.message(), message);
            EXPECT_EQ(e.statusCode(), row.status);
        } catch (const ManifestSignatureError& e) {
            EXPECT_EQ(row.outcome, Outcome::signature) << e.toString().toStdString();
            EXPECT_TRUE(e.message().startsWith(message)) << e.message().toStdString();
            EXPECT_FALSE(log.has(QStringLiteral("manifest verified"))) << log.text().toStdString();
        } catch (const ManifestFormatException& e) {
            EXPECT_EQ(row.outcome, Outcome::format) << e.toString().toStdString();
            EXPECT_TRUE(e.message().startsWith(message)) << e.message().toStdString();
            // Strictly longer than the expected start, or the decoder's reason was lost.
            EXPECT_GT(e.message().size(), message.size()) << "the decoder's own message follows";
            EXPECT_FALSE(log.has(QStringLiteral("[ManifestService] parsed:"))) << "rejected before parsing";
        }
        if (!line.isEmpty()) {
            // Looks for a part of the log, which lets a row give just a fragment such as
            // content-type=-.
            EXPECT_TRUE(log.has(line)) << log.text().toStdString();
        }
        // An upper bound and not an exact count, since a match on the first key may need only one
        // check.
        EXPECT_LE(checks, row.checksAtMost);
        // Exactly one request, after failures too: a fetch does not retry by itself.
        EXPECT_EQ(server.requests().size(), 1);
        // The hash of the body is logged even when the signature or the format is refused, so a
        // rejected manifest can still be identified. Network failures are excepted, as they leave
        // no body to accept.
        EXPECT_TRUE(log.has(QStringLiteral("[runtime] [ManifestService] raw body sha256=")) || row.outcome == Outcome::network);
    }
}

TEST(ManifestServiceFetch, LogsEachStepOfAVerifiedFetch) {
    LoopbackHttpServer server;
    server.serve("/m.json", ok(body("byNew")));
    const SignedManifests& keys = signedSet();
    ManifestService service(
        &ManifestHttpFetcher::get, [&] { return QList<QByteArray>{keys.publicKeys["new"], keys.publicKeys["old"]}; },
        &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
    LogCapture log;
    const QString url = server.url(QStringLiteral("/m.json"));
    awaitFuture(service.fetch(url, 2500), 20000);
    // The text that was signed. Its size is what the verify line reports, and it is separate from
    // the size of the received body in the line for the finished fetch.
    const QByteArray canonical = signedSet().signedTexts["byNew"];
    const QStringList expected = {
        "[runtime] [ManifestService] fetch start url=" + url + ", timeout=2s",
        "[runtime] [ManifestService] fetch done status=200, bytes=" + QString::number(body("byNew").size()) +
            ", content-type=application/json",
        "[runtime] [ManifestService] raw body sha256=" + ManifestService::sha256Hex(body("byNew")),
        QStringLiteral("[runtime] [ManifestService] parsed: version=2026.12.1, schema=2, components=6"),
        "[runtime] [ManifestService] verify: canonical=" + QString::number(canonical.size()) + "B, sig=64B, keys=2",
        QStringLiteral("[runtime] [ManifestService] manifest verify сошёлся на ключе #0 из 2 (keyring [new,old])"),
        QStringLiteral("[runtime] [ManifestService] manifest verified ✓"),
    };
    // Compares the full list, so an added, missing or reordered line fails here. The limit of 2500
    // ms appears as 2s, cut and not rounded.
    EXPECT_EQ(log.lines, expected);
}

TEST(ManifestServiceFetch, ARefusedConnectionIsANetworkError) {
    quint16 port;
    {
        // Takes a port that was just in use and closes it at the end of the block, so that nothing
        // is listening when the client connects.
        LoopbackHttpServer closed;
        port = closed.port();
    }
    // The ring may be empty here because the exchange fails before any key is needed.
    ManifestService service(&ManifestHttpFetcher::get, [] { return QList<QByteArray>(); }, &ManifestService::verifyEd25519,
                            &ManifestService::sha256Hex);
    const QString url = QStringLiteral("http://127.0.0.1:%1/m.json").arg(port);
    try {
        awaitFuture(service.fetch(url, 5000), 20000);
        FAIL() << "fetched from a closed port";
    } catch (const ManifestNetworkError& e) {
        EXPECT_TRUE(e.message().startsWith("network error при загрузке " + url + ": ")) << e.message().toStdString();
        // The underlying error is kept apart from the message, and there is no status because no
        // HTTP answer arrived.
        EXPECT_FALSE(e.cause().isEmpty());
        EXPECT_EQ(e.statusCode(), std::nullopt);
    }
}

TEST(ManifestHttpFetcherCap, ABodyPastTheCapEndsTheExchangeAndIsNotKept) {
    const qint64 cap = ManifestHttpFetcher::kMaxBodyBytes;
    struct Case {
        const char* name;
        qint64 size;
        bool chunked;
        bool taken;
    };
    // The limit is inclusive: a body of exactly the cap is taken. The chunked rows announce no
    // length, so there the limit can only be enforced by counting bytes as they arrive.
    const Case cases[] = {
        {"exactly the cap", cap, false, true},
        {"exactly the cap, chunked", cap, true, true},
        {"ten times the cap with its Content-Length", 10 * cap, false, false},
        {"ten times the cap, chunked", 10 * cap, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        LoopbackHttpServer::Response r;
        r.generatedSize = c.size;
        r.chunked = c.chunked;
        server.serve("/m.json", r);
        const QString url = server.url("/m.json");
        try {
            const ManifestFetchResponse got = awaitFuture(ManifestHttpFetcher::get(url, 20000), 30000);
            EXPECT_TRUE(c.taken);
            EXPECT_EQ(got.body.size(), c.size);
            // Compares the content as well as the size, so a body assembled wrongly from its
            // pieces is caught.
            EXPECT_EQ(got.body, LoopbackHttpServer::patternBytes(0, c.size));
        } catch (const ManifestFetchFailure& e) {
            EXPECT_FALSE(c.taken) << e.message().toStdString();
            // The number is written out on purpose: changing the cap of 4 MiB also changes this
            // message and has to be noticed here.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("response body over the limit of 4194304 bytes (")))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().endsWith(QStringLiteral(" or more) from ") + url)) << e.message().toStdString();
            // Ended early: what the server could push before the client
            // stopped reading is the cap and the socket buffers at most.
            EXPECT_LT(server.bodyBytesSent(), cap + 16 * 1024 * 1024);
        }
    }
}

TEST(ManifestServiceVerify, ASingleKeyRingLogsNoKeyPosition) {
    const SignedManifests& keys = signedSet();
    ManifestService service(&ManifestHttpFetcher::get, [&] { return QList<QByteArray>{keys.publicKeys["old"]}; },
                            &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
    LogCapture log;
    // Verifies bytes already in hand, without a fetch, and must return them unchanged.
    EXPECT_EQ(service.verify(body("byOld")).rawBytes, body("byOld"));
    EXPECT_FALSE(log.has(QStringLiteral("сошёлся на ключе")));
}

TEST(ManifestServiceVerify, Ed25519CheckNeverThrows) {
    LogCapture log;
    const QByteArray sig(64, '\x01');
    // Both lengths are right but the signature does not fit, so the answer is a plain false. The
    // next call passes a key of 5 bytes: that too must come back as false, with the reason in the
    // log, and not as an exception.
    EXPECT_FALSE(ManifestService::verifyEd25519("m", sig, QByteArray(32, '\x02')));
    EXPECT_FALSE(ManifestService::verifyEd25519("m", sig, QByteArray(5, '\x02')));
    EXPECT_TRUE(log.has(QStringLiteral("[runtime] [ManifestService] Ed25519 verify exception: "))) << log.text().toStdString();
    const SignedManifests& keys = signedSet();
    const QByteArray text = keys.signedTexts["byNew"];
    // Takes the signature out of the document and decodes it, since the check works on raw bytes.
    const QByteArray good = QByteArray::fromBase64(
        QByteArray::fromStdString(OrderedJson::parse(body("byNew").toStdString())["signature"].get<std::string>()));
    EXPECT_TRUE(ManifestService::verifyEd25519(text, good, keys.publicKeys["new"]));
    // One added space is enough to fail: the check compares exact bytes, and bringing the manifest
    // into canonical form is the caller's work.
    EXPECT_FALSE(ManifestService::verifyEd25519(text + " ", good, keys.publicKeys["new"]));
}

// Qt's HTTP client runs a thread of its own per manager: an exchange that
// finished just before the end, or one still waiting, must not leave it
// running into the process's exit, where it meets the static destructors.
TEST(ManifestHttpFetcherExit, NoNetworkThreadOutlivesTheApplication) {
    for (const char* mode : {"answered", "in-flight"}) {
        SCOPED_TRACE(mode);
        QProcess child;
        // A separate process, because the child has to take its application object down and then
        // count its own threads, which cannot be done inside the test program.
        child.start(buildPath(VARNEL_MANIFEST_FETCH_EXIT_CHILD), {QString::fromLatin1(mode)});
        // The 60 s leave room for the up to 10 s the child waits for threads to go. Its exchange
        // has a limit of 600 s, so in the in-flight mode it cannot end by timing out first.
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        EXPECT_EQ(out.trimmed(), QStringLiteral("network threads after the application: 0"));
    }
}

TEST(ManifestErrorTextForms, StatusOnlyWhenKnown) {
    // The status is added to the text only when one was given; an error without an HTTP answer
    // must not show an invented code.
    EXPECT_EQ(ManifestNetworkError(QStringLiteral("HTTP 304 от u"), 304).toString(),
              QStringLiteral("ManifestNetworkError: HTTP 304 от u (status 304)"));
    EXPECT_EQ(ManifestNetworkError(QStringLiteral("пустой response body")).toString(),
              QStringLiteral("ManifestNetworkError: пустой response body"));
    EXPECT_EQ(ManifestSignatureError(QStringLiteral("x")).toString(), QStringLiteral("ManifestSignatureError: x"));
}

// Base for tests that replace the trusted keys. The ring is set through a static call and so is
// shared by the process; TearDown puts it back after each test, including one that stopped at a
// failure.
class TrustedKeys : public ::testing::Test {
protected:
    void TearDown() override { ManifestTrustRegistry::setRingForTesting(std::nullopt); }
    EnvGuard env;
};

TEST_F(TrustedKeys, TheOverrideKeyStandsAlone) {
    const SignedManifests& keys = signedSet();
    env.set("STT_MANIFEST_PUBKEY_OVERRIDE", QString::fromLatin1(keys.publicKeysBase64["old"]));
    LogCapture log;
    // The override replaces the ring and is not added to it: the list holds one key. That is why
    // the document signed with the new key is refused below.
    EXPECT_EQ(ManifestService::loadTrustedKeys(), QList<QByteArray>{keys.publicKeys["old"]});
    EXPECT_TRUE(log.has(QStringLiteral("development override"))) << log.text().toStdString();
    EXPECT_EQ(ManifestService::createDefault()->verify(body("byOld")).manifest.version, QStringLiteral("2026.12.1"));
    EXPECT_THROW(ManifestService::createDefault()->verify(body("byNew")), ManifestSignatureError);

    // The dollar sign is outside the base64 alphabet. A broken override must be an error; falling
    // back to the built-in ring would hide the mistake.
    env.set("STT_MANIFEST_PUBKEY_OVERRIDE", QStringLiteral("abc$"));
    try {
        ManifestService::loadTrustedKeys();
        FAIL() << "a broken override key was accepted";
    } catch (const ManifestSignatureError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("невалидный STT_MANIFEST_PUBKEY_OVERRIDE: "))) << e.message().toStdString();
    }
}

TEST_F(TrustedKeys, TheRingIsJoinedFromItsPiecesNewKeyFirst) {
    // The override takes precedence, so one left in the environment would make the ring set below
    // irrelevant.
    env.unset("STT_MANIFEST_PUBKEY_OVERRIDE");
    const SignedManifests& keys = signedSet();
    // Cuts the base64 text into pieces of 8 characters. A key of 32 bytes is 44 characters long,
    // which gives five full pieces and a last one of 4; mid simply returns the shorter rest.
    auto pieces = [](const QByteArray& b64) {
        QStringList out;
        for (qsizetype i = 0; i < b64.size(); i += 8) out << QString::fromLatin1(b64.mid(i, 8));
        return out;
    };
    ManifestTrustRegistry::setRingForTesting(QList<QStringList>{pieces(keys.publicKeysBase64["new"]), pieces(keys.publicKeysBase64["old"])});
    // The order of the ring is kept, and the position in the log depends on it: the old key is
    // second and so appears as #1.
    EXPECT_EQ(ManifestService::loadTrustedKeys(), (QList<QByteArray>{keys.publicKeys["new"], keys.publicKeys["old"]}));
    LogCapture log;
    ManifestService::createDefault()->verify(body("byOld"));
    EXPECT_TRUE(log.has(QStringLiteral("сошёлся на ключе #1 из 2"))) << log.text().toStdString();
}

TEST_F(TrustedKeys, AnEmptyRingIsAStateError) {
    env.unset("STT_MANIFEST_PUBKEY_OVERRIDE");
    // An empty list is a ring without keys, unlike nullopt, which removes the test ring.
    ManifestTrustRegistry::setRingForTesting(QList<QStringList>{});
    try {
        ManifestService::createDefault()->verify(body("byNew"));
        FAIL() << "verified without trusted keys";
    } catch (const ManifestSignatureError& e) {
        FAIL() << e.message().toStdString();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Trust registry: manifest domain missing keys for linux-x64."));
    }
}

}  // namespace
