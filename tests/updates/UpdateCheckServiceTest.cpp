// The update check over the real HTTP client and a loopback server, with
// envelopes signed by the independent signer and a real preferences file.
#include "ManifestSigning.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "platform/linux/UpdateApplier.h"
#include "updates/UpdateCheckService.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Every artifact carries this same checksum. These tests stop at offering a build and do not
// download one, so no file has to match it.
const char* kSha = "9f2c1e0d5b7a3c4e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6";

// Builds one entry of a manifest's component list. The url is derived from the file name, so two
// entries differ in url only when their file names differ; checksum and size are the same for
// each.
Json artifact(const char* os, const char* arch, const char* format, const char* version, const char* file) {
    return {{"os", os},
            {"arch", arch},
            {"format", format},
            {"filename", file},
            {"url", std::string("https://downloads.example.test/") + file},
            {"version", version},
            {"sha256", kSha},
            {"size_bytes", 73400320}};
}

// The signature covers bytes, not JSON values, so the indentation counts too: the text made here
// has to reach the envelope exactly as it was signed.
QByteArray payloadText(const Json& payload) { return QByteArray::fromStdString(payload.dump(2)); }

// The payloads the signer signs, by name.
QMap<QString, QByteArray> payloads() {
    QMap<QString, QByteArray> p;
    // The macOS build is newer (0.17.0) than the Linux ones, so a check that mixed up the systems
    // would offer the wrong version. Three of the four entries are for Linux, and the arm64 one
    // stands before the x86_64 ones, so taking simply the first Linux build would also fail.
    p["release"] = payloadText({{"version", "0.16.0"},
                                {"released_at", "2026-12-20T10:00:00Z"},
                                {"components",
                                 {artifact("macos", "arm64", "dmg", "0.17.0", "Varnel-0.17.0.dmg"),
                                  artifact("linux", "arm64", "appimage", "0.16.0", "Varnel-0.16.0-aarch64.AppImage"),
                                  artifact("linux", "x86_64", "appimage", "0.16.0", "Varnel-0.16.0-x86_64.AppImage"),
                                  artifact("linux", "x86_64", "appimage", "0.16.0", "Varnel-0.16.0-x86_64-b.AppImage")}}});
    p["later"] = payloadText({{"version", "0.17.0"},
                              {"components", {artifact("linux", "", "appimage", "0.17.0", "Varnel-0.17.0.AppImage")}}});
    // The headline version is newer than the running 0.15.0, but there is no Linux build behind
    // it, so nothing may be offered.
    p["macosOnly"] = payloadText({{"version", "0.17.0"},
                                  {"components", {artifact("macos", "arm64", "dmg", "0.17.0", "Varnel-0.17.0.dmg")}}});
    // The table below expects 0.16.0 as the Linux version here, so the "v1.2.0" entry does not win
    // the comparison, while a.AppImage, listed first, is still the build to install.
    p["vPrefixed"] = payloadText({{"version", "1.2.0"},
                                  {"components",
                                   {artifact("linux", "x86_64", "appimage", "v1.2.0", "a.AppImage"),
                                    artifact("linux", "x86_64", "appimage", "0.16.0", "b.AppImage")}}});
    // Written as raw bytes because 0xff and 0xfe cannot occur in UTF-8. The signature over them is
    // genuine, so the check gets past the key and has to stop at decoding.
    p["badUtf8"] = QByteArray("{\"version\": \"0.16.0\", \"x\": \"\xff\xfe\"}");
    // Well-formed and signed, but the top level is an array, so only the check of the payload's
    // type can refuse it.
    p["array"] = QByteArray("[{\"version\": \"0.16.0\"}]");
    return p;
}

// The signer runs once per process, at the first call, and all tests share its keys and
// signatures. The keys therefore stay the same between the envelopes and trusted().
SignedManifests& signedSet() {
    static SignedManifests set = [] {
        QList<SignJob> jobs;
        const auto all = payloads();
        // Each payload is signed by "new" under its own name, which lets signedEnvelope() find the
        // signature by the payload's name. The exact bytes go in as the last member; the Json
        // member stays null.
        for (auto it = all.begin(); it != all.end(); ++it) jobs.append({it.key(), Json(), "new", false, std::nullopt, it.value()});
        // Two more signatures over the same release bytes, under job names of their own, so that
        // the rows using them differ in the key alone.
        jobs.append({"releaseByOld", Json(), "old", false, std::nullopt, all["release"]});
        jobs.append({"releaseByStranger", Json(), "stranger", false, std::nullopt, all["release"]});
        return signManifests({"new", "old", "stranger"}, jobs);
    }();
    return set;
}

// Takes the signature already in base64 but encodes the payload itself. It does not check that the
// two belong together, which is what lets a test pair a changed payload with the genuine
// signature.
QByteArray envelope(const QByteArray& payload, const QByteArray& signatureB64) {
    return QByteArray::fromStdString(
        Json({{"signed_payload_b64", payload.toBase64().toStdString()}, {"signature_b64", signatureB64.toStdString()}}).dump());
}

// The envelope of a named payload signed by the job of that name.
QByteArray signedEnvelope(const QString& payload, const QString& job = QString()) {
    // Builds the payloads afresh on each call, so payloads() must give the same bytes every time
    // or the stored signatures stop matching. A misspelt name is not reported here: value() yields
    // an empty default, and the test fails later at the check.
    return envelope(payloads().value(payload), signedSet().signatures.value(job.isEmpty() ? payload : job));
}

// The order is part of the expectations: "new" is logged as break-glass #0 and "old" as #1.
// "stranger" signs as well but is left out, so its signature is valid yet unknown.
QList<QByteArray> trusted() { return {signedSet().publicKeys["new"], signedSet().publicKeys["old"]}; }

// A service over a fresh preferences file, a loopback server and a clock the
// test sets.
struct World {
    // Declared first, so it is destroyed last: the folder outlives the store, the applier and the
    // service that use files in it.
    QTemporaryDir dir;
    LoopbackHttpServer server;
    // Read again at each request, so a test changes the server's next answer by assigning to it
    // between two checks.
    LoopbackHttpServer::Response response = manifestAnswer(signedEnvelope("release"));
    std::shared_ptr<PreferencesStore> prefs =
        std::make_shared<PreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    // Milliseconds, the unit of the cache's age. It moves only when a test moves it, so the age
    // limits can be hit exactly.
    qint64 now = 1798000000000;
    QStringList opened;
    std::unique_ptr<UpdateCheckService> service;
    // The program runs from an AppImage it may replace.
    std::shared_ptr<UpdateApplier> applier;

    // Sets up the bundle and the applier before the service, because make() hands the service the
    // store, the server's address and the applier. The lambdas hold this, so a World must stay
    // where it was built.
    World() {
        QFile bundle(dir.filePath(QStringLiteral("Varnel.AppImage")));
        bundle.open(QIODevice::WriteOnly);
        bundle.close();
        // The owner may write and execute the file, as with an AppImage in use; it stays empty
        // because no test here runs it.
        bundle.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UpdateApplier::Settings settings;
        settings.cacheFolder = dir.filePath(QStringLiteral("cache"));
        UpdateApplier::Operations ops;
        // The path is copied into the lambda, since the QFile ends with this constructor while the
        // applier goes on using the operation.
        ops.bundlePath = [path = bundle.fileName()] { return path; };
        applier = std::make_shared<UpdateApplier>(settings, ops);
        server.setHandler([this](const LoopbackHttpServer::Request&) { return response; });
        service = make();
    }
    // Gives a new service over the same store, clock and applier. Assigning it to service acts as
    // a restart of the program: what was held in memory is gone, what was stored remains.
    std::unique_ptr<UpdateCheckService> make(const QString& baseUrl = QString()) {
        UpdateCheckService::Inputs in;
        in.prefs = prefs;
        // Tests for null, not for empty: leaving the argument out selects the loopback server,
        // while a non-null string, even an empty one, is passed on as it is.
        in.baseUrl = baseUrl.isNull() ? server.baseUrl() : baseUrl;
        in.currentVersion = QStringLiteral("0.15.0");
        in.nowMs = [this] { return now; };
        in.http = &ManifestHttpFetcher::get;
        in.trustedKeys = [] { return trusted(); };
        in.openUrl = [this](const QString& url) { opened << url; };
        in.applier = applier;
        return std::make_unique<UpdateCheckService>(std::move(in));
    }
    // The wait of 20 s has to be longer than the slowest answer in these tests, 12 s, so that a
    // slow server ends in the service's own failure and not in this limit.
    std::optional<ReleaseInfo> check(bool force = false) { return awaitFuture(service->check(force), 20000); }
    // The release page is expected under the service's base URL; nothing in the manifest or the
    // cache may change it.
    QString page() const { return server.baseUrl() + QStringLiteral("/install/linux"); }
};

const QString kGet = QStringLiteral("[update-check] GET ");
// Expected after every failed check, whatever the cause. The first test also uses it to tell rows
// whose manifest was ignored from rows that were answered.
const QString kOffline = QStringLiteral("[update-check] не удалось получить manifest (offline?)");

TEST(UpdateCheckFetch, EveryAnswerOfTheServer) {
    const QByteArray release = payloads()["release"];
    QByteArray flipped = release;
    // Turns the first "0.16.0" into "1.16.0". The payload keeps its length and is still valid
    // JSON, so the signature is the only thing that can give the change away. The write detaches
    // the copy and leaves release as it was.
    flipped[flipped.indexOf("0.16.0")] = '1';
    // A row without latest expects no release at all, and the members after it then keep their
    // defaults: no builds, nothing installable.
    struct Row {
        const char* name;
        LoopbackHttpServer::Response response;
        QStringList lines;  // exact lines, in this order among the others
        std::optional<QString> latest;  // the release offered
        int artifacts = 0;
        std::optional<QString> installable = std::nullopt;
        bool canInstall = false;
    };
    const QString unsignedEnvelope = QString::fromUtf8(release);
    // Being offered and being installable are separate. The unsigned manifest still announces
    // 0.16.0, but its three Linux builds count as 0. With only macOS builds the Linux version
    // falls back to the running 0.15.0, so isNewer is false and there is no release, though the
    // check itself succeeded.
    const std::vector<Row> rows = {
        {"signed by the first key", manifestAnswer(signedEnvelope("release")),
         {"[update-check] HTTP 200", "[update-check] манифест подписан + проверен (break-glass #0)",
          "[update-check] manifest headlineVersion=0.16.0, osVersion=0.16.0, components=4, os=linux, osArtifacts=3, verified=true",
          "[update-check] latest=0.16.0, current=0.15.0, isNewer=true"},
         QStringLiteral("0.16.0"), 3, QStringLiteral("Varnel-0.16.0-x86_64.AppImage"), true},
        {"signed by the second key", manifestAnswer(signedEnvelope("release", "releaseByOld")),
         {"[update-check] манифест подписан + проверен (break-glass #1)"}, QStringLiteral("0.16.0"), 3,
         QStringLiteral("Varnel-0.16.0-x86_64.AppImage"), true},
        {"signed by an unknown key", manifestAnswer(signedEnvelope("release", "releaseByStranger")),
         {"[update-check] подпись манифеста НЕ прошла — игнор (fail-soft)", kOffline}},
        {"a flipped payload byte", manifestAnswer(envelope(flipped, signedSet().signatures["release"])),
         {"[update-check] подпись манифеста НЕ прошла — игнор (fail-soft)", kOffline}},
        {"bad base64", manifestAnswer(R"({"signed_payload_b64": "not*base64", "signature_b64": "AAAA"})"),
         {"[update-check] ошибка verify манифеста: signed_payload_b64: ", kOffline}},
        {"bad UTF-8 in the signed payload", manifestAnswer(signedEnvelope("badUtf8")),
         {"[update-check] манифест подписан + проверен (break-glass #0)",
          "[update-check] ошибка verify манифеста: signed payload is not valid UTF-8 (fail-soft)", kOffline}},
        {"a signed array", manifestAnswer(signedEnvelope("array")),
         {"[update-check] ошибка verify манифеста: signed payload is array, not an object (fail-soft)", kOffline}},
        {"unsigned", manifestAnswer(release),
         {"[update-check] манифест без подписи — legacy-режим (transition)",
          "[update-check] manifest headlineVersion=0.16.0, osVersion=0.16.0, components=4, os=linux, osArtifacts=0, verified=false",
          "[update-check] latest=0.16.0, current=0.15.0, isNewer=true"},
         QStringLiteral("0.16.0"), 0},
        {"only macOS builds", manifestAnswer(signedEnvelope("macosOnly")),
         {"[update-check] manifest headlineVersion=0.17.0, osVersion=0.15.0, components=1, os=linux, osArtifacts=0, verified=true",
          "[update-check] latest=0.15.0, current=0.15.0, isNewer=false"}},
        {"v1.2.0 against 0.16.0", manifestAnswer(signedEnvelope("vPrefixed")),
         {"[update-check] manifest headlineVersion=1.2.0, osVersion=0.16.0, components=2, os=linux, osArtifacts=2, verified=true"},
         QStringLiteral("0.16.0"), 2, QStringLiteral("a.AppImage"), true},
        {"a signature member of the wrong type", manifestAnswer(R"({"signed_payload_b64": 5, "signature_b64": "AAAA"})"),
         {"[update-check] fetch error: \"signed_payload_b64\" is number, not a string", kOffline}},
        {"not JSON", manifestAnswer("<html>"), {"[update-check] fetch error: ", kOffline}},
        {"HTTP 500", manifestAnswer(signedEnvelope("release"), 500), {"[update-check] HTTP 500", kOffline}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new World for each row, so the request count and the stored keys come from this row's
        // check alone.
        World w;
        w.response = row.response;
        LogCapture log;
        const std::optional<ReleaseInfo> got = w.check(true);
        // Exactly one request, also for HTTP 500 and broken manifests: a failed check is not
        // retried. It is an ASSERT because the next line reads the first request.
        ASSERT_EQ(w.server.requests().size(), 1);
        EXPECT_EQ(w.server.requests()[0].path, QByteArray("/api/updates/manifest?current_version=0.15.0"));
        EXPECT_TRUE(log.hasLine(kGet + w.server.baseUrl() + QStringLiteral("/api/updates/manifest?current_version=0.15.0")));
        // Keeps the expected lines in order: each search starts after the previous match. If the
        // lines at 3 and 5 matched, the next search starts at 6. A line that is not found leaves
        // the position alone, so the later ones are still looked for.
        qsizetype at = 0;
        for (const QString& line : row.lines) {
            // A line ending in ": " names its start only.
            qsizetype found = -1;
            for (qsizetype i = at; i < log.lines.size(); ++i) {
                if (line.endsWith(QStringLiteral(": ")) ? log.lines[i].startsWith(line) : log.lines[i] == line) {
                    found = i;
                    break;
                }
            }
            EXPECT_GE(found, 0) << line.toStdString() << "\n" << log.text().toStdString();
            if (found >= 0) at = found + 1;
        }
        EXPECT_EQ(got.has_value(), row.latest.has_value());
        EXPECT_EQ(w.service->available().has_value(), row.latest.has_value());
        if (got) {
            EXPECT_EQ(got->latestVersion, *row.latest);
            EXPECT_EQ(got->currentVersion, QStringLiteral("0.15.0"));
            EXPECT_EQ(got->artifacts.size(), row.artifacts);
            EXPECT_EQ(got->releaseUrl, w.page());
            const auto installable = w.service->installableArtifact(*got);
            // Compares file names, with nullopt on both sides when there is nothing to install, as
            // in the unsigned row.
            EXPECT_EQ(installable ? std::optional<QString>(installable->filename) : std::nullopt, row.installable);
        }
        // Stands outside the block above so that it also covers the rows without a release, where
        // it has to be false.
        EXPECT_EQ(w.service->canInstallInApp(), row.canInstall);
        EXPECT_FALSE(w.service->isChecking());
        // A manifest that was ignored leaves the cache as it was.
        const bool answered = !row.lines.contains(kOffline);
        // The row with only macOS builds counts as answered although it offers nothing, so its
        // result and its time must be stored too.
        EXPECT_EQ(w.prefs->contains(QStringLiteral("update_check_cached_v2")), answered);
        EXPECT_EQ(w.prefs->contains(QStringLiteral("update_check_last_ms")), answered);
    }
}

TEST(UpdateCheckFetch, AFailedCheckKeepsTheEarlierReleaseAndTheCache) {
    struct Row {
        const char* name;
        LoopbackHttpServer::Response response;
        QString line;
    };
    // The second row delays the headers by 12000 ms, so the service has to give up by itself
    // before then; the answer it would get is a valid, newer release that must not be taken.
    const std::vector<Row> rows = {
        {"HTTP 500", manifestAnswer("{}", 500), QStringLiteral("[update-check] HTTP 500")},
        {"12 s before the headers", manifestAnswer(signedEnvelope("later"), 200, 12000), QStringLiteral("[update-check] fetch error: ")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        World w;
        ASSERT_TRUE(w.check(true));
        const QString cached = *w.prefs->getString(QStringLiteral("update_check_cached_v2"));
        // Moves the clock so that a time stamp wrongly renewed by the failed check would show: the
        // stored value must still be the one from 1000 ms earlier.
        w.now += 1000;
        w.response = row.response;
        LogCapture log;
        int changes = 0;
        // Connected after the first check, so the count holds only the signals of the failing one.
        QObject::connect(w.service.get(), &UpdateCheckService::changed, [&changes] { ++changes; });
        EXPECT_FALSE(w.check(true));
        EXPECT_TRUE(log.matching(row.line).size() == 1) << log.text().toStdString();
        EXPECT_TRUE(log.hasLine(kOffline));
        ASSERT_TRUE(w.service->available());
        EXPECT_EQ(w.service->available()->latestVersion, QStringLiteral("0.16.0"));
        EXPECT_EQ(*w.prefs->getString(QStringLiteral("update_check_cached_v2")), cached);
        EXPECT_EQ(*w.prefs->getInt(QStringLiteral("update_check_last_ms")), w.now - 1000);
        EXPECT_EQ(changes, 2);  // checking, then done
        EXPECT_FALSE(w.service->isChecking());
    }
}

// A missing address is reported as a fetch error and ends like any other failed check, before a
// request goes out.
TEST(UpdateCheckFetch, WithoutABaseUrlNothingIsSent) {
    World w;
    w.service = w.make(QStringLiteral(""));
    LogCapture log;
    EXPECT_FALSE(w.check(true));
    EXPECT_TRUE(w.server.requests().isEmpty());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[update-check] fetch error: service base URL is not configured")));
    EXPECT_TRUE(log.hasLine(kOffline));
}

TEST(UpdateCheckState, AStoredFalseStopsEvenAForcedCheck) {
    World w;
    // Stored behind the back of a service that already exists, so the switch has to take effect
    // without a restart.
    w.prefs->setBool(QStringLiteral("update_check_enabled"), false);
    int changes = 0;
    QObject::connect(w.service.get(), &UpdateCheckService::changed, [&changes] { ++changes; });
    EXPECT_FALSE(w.check(true));
    EXPECT_FALSE(w.check(false));
    // A refused check does not even announce that it is checking, since no state changes.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(w.server.requests().isEmpty());
    EXPECT_FALSE(w.service->isCheckEnabled());
    w.service->setCheckEnabled(true);
    EXPECT_TRUE(w.check(true));
    // Switching the check off also drops the release already found, so no banner can remain from
    // it.
    w.service->setCheckEnabled(false);
    EXPECT_FALSE(w.service->available());
}

TEST(UpdateCheckState, TheCacheServesADayAndNotAMillisecondMore) {
    struct Row {
        const char* name;
        qint64 ageMs;
        bool asks;
    };
    // The limit is inclusive: at an age of 86400000 ms the cache still answers, at 86400001 the
    // server is asked. A negative age, after the clock was set back, counts as fresh.
    const Row rows[] = {
        {"exactly a day", 86400000, false},
        {"a day and 1 ms", 86400001, true},
        {"stored in the future", -5000, false},
        {"just stored", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        World w;
        ASSERT_TRUE(w.check(true));
        ASSERT_EQ(w.server.requests().size(), 1);
        w.now += row.ageMs;
        // With a new service the answer can only come from the stored cache, not from a release
        // still held in memory.
        w.service = w.make();
        LogCapture log;
        const auto got = w.check(false);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->latestVersion, QStringLiteral("0.16.0"));
        // One request filled the cache; a second one appears only when the row's age has passed
        // the limit.
        EXPECT_EQ(w.server.requests().size(), row.asks ? 2 : 1);
        EXPECT_EQ(log.hasLine(QStringLiteral("[update-check] cache hit: 0.16.0")), !row.asks) << log.text().toStdString();
        if (!row.asks) EXPECT_TRUE(w.service->canInstallInApp()) << "an untouched cache keeps its artifacts";
    }
}

TEST(UpdateCheckState, SkippingAVersionHidesThatVersionOnly) {
    World w;
    ASSERT_TRUE(w.check(true));
    EXPECT_TRUE(w.service->shouldShowBanner());
    w.service->hideBanner();
    EXPECT_FALSE(w.service->shouldShowBanner());
    // The clock has not moved, so the cache can answer this check, and even that brings the banner
    // back.
    ASSERT_TRUE(w.check(false));
    EXPECT_TRUE(w.service->shouldShowBanner()) << "the next check clears Not now";
    w.service->dismissVersion();
    EXPECT_EQ(w.prefs->getString(QStringLiteral("update_check_dismissed_version")), QStringLiteral("0.16.0"));
    EXPECT_FALSE(w.service->shouldShowBanner());
    // A forced check finds 0.16.0 again. The banner stays hidden because the skipped version is
    // stored, unlike Not now, which the check above cleared.
    ASSERT_TRUE(w.check(true));
    EXPECT_FALSE(w.service->shouldShowBanner());
    // Now the server offers 0.17.0, which differs from the skipped 0.16.0, so the banner must
    // return without the skip being undone.
    w.response = manifestAnswer(signedEnvelope("later"));
    const auto later = w.check(true);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->latestVersion, QStringLiteral("0.17.0"));
    EXPECT_TRUE(w.service->shouldShowBanner());
    w.service->openReleasePage(*later);
    EXPECT_EQ(w.opened, QStringList{w.page()});
}

TEST(UpdateCheckState, AutoDownloadSwitchGatesTheInAppInstall) {
    World w;
    ASSERT_TRUE(w.check(true));
    EXPECT_TRUE(w.service->canInstallInApp());
    // Takes effect on the release already found, with no new check in between.
    w.service->setAutoDownloadEnabled(false);
    EXPECT_FALSE(w.service->isAutoDownloadEnabled());
    EXPECT_FALSE(w.service->canInstallInApp());
}

// The cache lives in a file any process of the user can rewrite: what it
// says about downloads counts only when the signed payload stored with it
// still verifies and yields the same builds.
TEST(UpdateCheckCache, AnEditedCacheOffersNoDownload) {
    using Edit = std::function<void(Json&)>;
    struct Row {
        const char* name;
        Edit edit;
        bool keepsArtifacts;
    };
    // Makes an edit of one member of the artifact at position 1. The release has three Linux
    // builds, so that entry exists and is changed, not added. The lambda keeps bare pointers,
    // which is fine for the string literals passed here.
    const auto firstArtifact = [](const char* key, const char* value) {
        return [key, value](Json& c) { c["artifacts"][1][key] = value; };
    };
    // A single difference costs all the artifacts, not just the edited one. Only the release page
    // may be edited without that effect, because the page is worked out from the base URL and the
    // stored one is not used.
    const std::vector<Row> rows = {
        {"untouched", [](Json&) {}, true},
        {"another url", firstArtifact("url", "https://elsewhere.example.test/evil.AppImage"), false},
        {"another sha256", firstArtifact("sha256", "00000000000000000000000000000000000000000000000000000000000000ff"), false},
        {"another release page", [](Json& c) { c["releaseUrl"] = "https://elsewhere.example.test/page"; }, true},
        {"everything at once",
         [](Json& c) {
             c["artifacts"][1]["url"] = "https://elsewhere.example.test/evil.AppImage";
             c["artifacts"][1]["sha256"] = "ff";
             c["releaseUrl"] = "https://elsewhere.example.test/page";
             // The stored flag must carry no weight: it is set here next to a forged url and
             // checksum, and the artifacts still have to go.
             c["artifactsVerified"] = true;
         },
         false},
        {"an artifact added", [](Json& c) { c["artifacts"].push_back(c["artifacts"][1]); }, false},
        {"a changed envelope byte",
         [](Json& c) {
             std::string p = c["signedPayloadB64"].get<std::string>();
             // Swapping between A and B always changes the character and keeps the base64 valid.
             // Character 40 begins the eleventh group of four, so it alters byte 30 of the
             // payload, and the signature no longer fits.
             p[40] = p[40] == 'A' ? 'B' : 'A';
             c["signedPayloadB64"] = p;
         },
         false},
        {"the envelope removed, verified set",
         [](Json& c) {
             // With no envelope there is nothing to verify against, so the flag alone must not
             // keep the builds.
             c.erase("signedPayloadB64");
             c.erase("signatureB64");
             c["artifactsVerified"] = true;
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        World w;
        ASSERT_TRUE(w.check(true));
        // Copied by value, because the service that holds the list is replaced before the
        // comparison.
        const QList<ReleaseArtifact> genuine = w.service->available()->artifacts;
        Json cache = Json::parse(w.prefs->getString(QStringLiteral("update_check_cached_v2"))->toStdString());
        row.edit(cache);
        // Only the text is rewritten. The stored time stays, so the cache is still fresh and the
        // next check reads the edited version.
        w.prefs->setString(QStringLiteral("update_check_cached_v2"), fromStd(cache.dump()));
        w.service = w.make();
        const auto got = w.check(false);
        ASSERT_TRUE(got);
        // A cache that fails verification is not fetched again: it still supplies the version, and
        // only the downloads are withheld.
        EXPECT_EQ(w.server.requests().size(), 1) << "served from the cache";
        EXPECT_EQ(got->latestVersion, QStringLiteral("0.16.0"));
        EXPECT_EQ(got->releaseUrl, w.page());
        EXPECT_EQ(got->artifactsVerified, row.keepsArtifacts);
        EXPECT_EQ(got->artifacts, row.keepsArtifacts ? genuine : QList<ReleaseArtifact>());
        EXPECT_EQ(w.service->canInstallInApp(), row.keepsArtifacts);
        w.service->openReleasePage(*got);
        EXPECT_EQ(w.opened, QStringList{w.page()});
    }
}

TEST(UpdateCheckCache, AnUnreadableCacheIsAMiss) {
    // From text that is not JSON to a good version beside artifacts of the wrong type: one bad
    // member makes the whole cache unreadable.
    const char* texts[] = {"not json", "[1]", R"({"latestVersion": 5})", R"({"releaseNotes": "x"})",
                           R"({"latestVersion": "0.16.0", "artifacts": {}})"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        World w;
        // An age of 0 ms rules out expiry, so only the content can cause the miss.
        w.prefs->setInt(QStringLiteral("update_check_last_ms"), w.now);
        w.prefs->setString(QStringLiteral("update_check_cached_v2"), QString::fromUtf8(text));
        EXPECT_FALSE(w.service->readCache());
        // Not forced, so the request counted below shows that the unreadable cache itself sent the
        // service to the server.
        EXPECT_TRUE(w.check(false));
        EXPECT_EQ(w.server.requests().size(), 1);
    }
}

}  // namespace
