// End-to-end cases of the two update checks after the first frame: the real
// program asks a loopback update service for its signed release manifest and
// its runtime manifest, keeps the release a day, and sends nothing without a
// service address.
#include "E2eCase.h"
#include "ManifestSigning.h"
#include "support/LoopbackHttpServer.h"

#include "runtime/RuntimeEndpoints.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <optional>
#include <signal.h>

using namespace varnel;
using namespace varnel::e2e;

namespace {

using UpdateChecksAfterTheFirstFrame = E2eCase;

// The running version, as the program puts it into both addresses.
const QString kVersion = RuntimeEndpoints::version();
// Built from kVersion, which has to stay defined above it: globals of one source file are
// initialised in order of definition. The query string is part of the key, since requests()
// compares whole paths with ==.
const QByteArray kManifestPath = "/api/updates/manifest?current_version=" + kVersion.toLatin1();
const QByteArray kRuntimePath = "/runtime/linux/" + kVersion.toLatin1() + "/manifest.json";

// The sha argument is one hex digit, repeated 64 times to the length of a SHA-256 in hex. Two
// documents made here differ in their version and that digit alone, so they describe the same
// component in two releases. The size of 524288 bytes is 0.5 MB (524288 / 1048576), the figure the
// first case expects in the log.
Json runtimeDoc(const char* version, char sha) {
    Json whisper = {{"display_name", "Whisper runtime"},
                    {"kind", "stt_runtime"},
                    {"url", "https://files.example.test/whisper-extra.bin"},
                    {"sha256", std::string(64, sha)},
                    {"size_bytes", 524288},
                    {"required_for_engine", "whisper"}};
    return {{"schema_version", 2}, {"version", version}, {"components", {{"whisper-extra-linux-x64", whisper}}}};
}

// Signs three documents with one key, named "service", and serves two of them. "release" and
// "offered" are answered over HTTP; "cached" is never served, and the cases write it to disk
// through prepare(). A case has to hand the program both the server's address and the public half
// of the key.
struct Service {
    test::SignedManifests signed_;
    std::unique_ptr<test::LoopbackHttpServer> server = std::make_unique<test::LoopbackHttpServer>();

    Service() {
        // Serialised once and kept as bytes: the signature covers exactly these bytes, and the
        // same ones go into the envelope. Dumping the JSON a second time for the envelope would
        // tie the signature to the two outputs being identical. The checksum is a filler, as no
        // case using this service presses "Update"; ReleaseService offers a file that can be
        // downloaded.
        const QByteArray release = QByteArray::fromStdString(
            Json({{"version", "0.16.0"},
                  {"components",
                   {{{"os", "linux"},
                     {"arch", "x86_64"},
                     {"format", "appimage"},
                     {"filename", "Varnel-0.16.0-x86_64.AppImage"},
                     {"url", "http://127.0.0.1:9/Varnel-0.16.0-x86_64.AppImage"},
                     {"version", "0.16.0"},
                     {"sha256", std::string(64, 'a')},
                     {"size_bytes", 1000}}}}})
                .dump());
        // The release is passed as finished bytes with an empty Json, the two runtime manifests as
        // Json documents. The results are looked up by these names: the release by its signature,
        // the runtime manifests by their bodies.
        signed_ = test::signManifests({"service"}, {{"release", Json(), "service", false, std::nullopt, release},
                                                    {"cached", runtimeDoc("2026.12.1", 'b'), "service"},
                                                    {"offered", runtimeDoc("2026.12.2", 'c'), "service"}});
        test::LoopbackHttpServer::Response envelope;
        // The release travels inside an envelope, base64 payload and signature side by side,
        // whereas the runtime manifest below is served as the signed body itself.
        envelope.body = QByteArray::fromStdString(Json({{"signed_payload_b64", release.toBase64().toStdString()},
                                                        {"signature_b64", signed_.signatures["release"].toStdString()}})
                                                      .dump());
        server->serve(kManifestPath, envelope);
        test::LoopbackHttpServer::Response offered;
        offered.body = signed_.bodies["offered"];
        server->serve(kRuntimePath, offered);
    }
    // Counts exact matches of the recorded path, query included, so a request with another
    // current_version is not counted.
    int requests(const QByteArray& path) const {
        int n = 0;
        for (const auto& r : server->requests()) n += r.path == path ? 1 : 0;
        return n;
    }
};

// Has to return void because it uses ASSERT_*, which leaves this function and not the calling
// case. Call it before startProgram(), so that the program finds the files when it starts. An
// empty manifest means that no runtime manifest is put in place.
void prepare(E2eSession& session, const QByteArray& cachedRuntimeManifest) {
    QString error;
    ASSERT_TRUE(session.writePreferences(
        QStringList{"onboarding_completed=bool:true", "hotkey.activation_mode=string:push_to_talk"}, &error))
        << error.toStdString();
    if (cachedRuntimeManifest.isEmpty()) return;
    ASSERT_TRUE(QDir().mkpath(session.dataDir() + "/runtime"));
    // The file is closed when f goes out of scope at the end of the function, so its content is
    // written out before the caller can start the program.
    QFile f(session.dataDir() + "/runtime/manifest.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(cachedRuntimeManifest);
}

// Starts the program in the interface language given, past onboarding; the
// position after its first frame, or -1.
qsizetype startIn(E2eSession& session, const char* locale) {
    // ASSERT_* cannot be used in a function that returns a value, so a failed write is recorded
    // with ADD_FAILURE and reported as -1. The caller gets the same -1 when the first frame does
    // not come within 120 s, and checks for it with ASSERT_GE.
    QString error;
    if (!session.writePreferences(QStringList{"onboarding_completed=bool:true", "hotkey.activation_mode=string:push_to_talk",
                                              QStringLiteral("ui.locale=string:") + locale},
                                  &error)) {
        ADD_FAILURE() << error.toStdString();
        return -1;
    }
    session.startProgram();
    return session.waitForLine("[main] первый кадр приложения: ", 0, 120000);
}

}  // namespace

TEST_F(UpdateChecksAfterTheFirstFrame, OffersBothUpdatesAndKeepsTheReleaseADay) {
    Service service;
    // Program variables count from the next start on, so both are set before startProgram(). The
    // key is the public half of the one that signed the manifests of this Service, and belongs to
    // this object alone.
    session->setProgramVariable("VARNEL_SERVICE_BASE_URL", service.server->baseUrl());
    session->setProgramVariable("STT_MANIFEST_PUBKEY_OVERRIDE", QString::fromLatin1(service.signed_.publicKeysBase64["service"]));
    prepare(*session, service.signed_.bodies["cached"]);

    session->startProgram();
    const qsizetype frame = session->waitForLine("[main] первый кадр приложения: ", 0, 120000);
    ASSERT_GE(frame, 0) << session->console().toStdString();
    // The '?' in the address is matched literally; '*' is the separator in a line pattern.
    const QString get = "[update-check] GET " + service.server->baseUrl() + QString::fromLatin1(kManifestPath);
    EXPECT_GE(session->waitForLine(get, frame, 30000), 0) << session->console().toStdString();
    // Each wait searches from the first frame and not from the previous match, because the release
    // check and the runtime check may log in either order.
    EXPECT_GE(session->waitForLine("[update-check] latest=0.16.0, current=" + kVersion + ", isNewer=true", frame, 30000), 0)
        << session->console().toStdString();
    EXPECT_GE(session->waitForLine("[main] auto-update: запускаем checkForUpdates", frame, 30000), 0);
    // The left version comes from the manifest prepare() put on disk, the right one from the
    // served document.
    EXPECT_GE(session->waitForLine("[runtime] [RuntimeUpdateCheckService] обновление доступно: 2026.12.1 → 2026.12.2 (~0.5 MB)",
                                   frame, 30000),
              0)
        << session->console().toStdString();
    // Counted after the waits above, when both answers have already shown up in the log. A count
    // of 2 would mean that a check ran twice in one start.
    EXPECT_EQ(service.requests(kManifestPath), 1);
    EXPECT_EQ(service.requests(kRuntimePath), 1);
    EXPECT_EQ(session->terminateProgram(), 0);

    // Within the day the cached release is shown without asking.
    session->startProgram();
    // The second start uses the same session and so the same HOME, which is where the release kept
    // by the first run can be found again.
    const qsizetype again = session->waitForLine("[main] первый кадр приложения: ", 0, 120000);
    ASSERT_GE(again, 0) << session->console().toStdString();
    EXPECT_GE(session->waitForLine("[update-check] cache hit: 0.16.0", again, 30000), 0) << session->console().toStdString();
    EXPECT_GE(session->waitForLine("[runtime] [RuntimeUpdateCheckService] обновление доступно: ", again, 30000), 0);
    // Still 1 after two starts: the second run took the release from its cache. The runtime path
    // is not counted again here.
    EXPECT_EQ(service.requests(kManifestPath), 1);
    EXPECT_EQ(session->terminateProgram(), 0);
}

// A runtime update is offered once per run in a dialog over the home page,
// in the interface's language.
TEST_F(UpdateChecksAfterTheFirstFrame, TheRuntimeUpdateDialogComesOnceInBothLanguages) {
    Service service;
    session->setProgramVariable("VARNEL_SERVICE_BASE_URL", service.server->baseUrl());
    session->setProgramVariable("STT_MANIFEST_PUBKEY_OVERRIDE", QString::fromLatin1(service.signed_.publicKeysBase64["service"]));
    prepare(*session, service.signed_.bodies["cached"]);
    // Both passes share one session and one HOME, so the second pass also shows that a new run
    // offers the runtime update again after an earlier run has shown it.
    for (const char* locale : {"en", "ru"}) {
        SCOPED_TRACE(locale);
        const qsizetype frame = startIn(*session, locale);
        ASSERT_GE(frame, 0) << session->console().toStdString();
        const QString shown = QStringLiteral("[AppShell] runtime update dialog shown: 2026.12.2");
        const qsizetype at = session->waitForLine(shown, frame, 30000);
        ASSERT_GE(at, 0) << session->console().toStdString();
        session->idle(1000);  // the dialog's first frame reaches the screen
        EXPECT_FALSE(session->screenshot(QStringLiteral("runtime-update-dialog-") + locale).isNull());
        // Counted after the idle second, so that a second dialog opened in that time would be
        // noticed.
        EXPECT_EQ(session->countLines(shown, frame), 1);
        EXPECT_EQ(session->terminateProgram(), 0);
    }
}

TEST_F(UpdateChecksAfterTheFirstFrame, WithoutAServiceAddressNothingIsSent) {
    // The service runs, but its address is not given to the program. Its empty request list at the
    // end then shows that nothing reached it.
    Service service;
    prepare(*session, service.signed_.bodies["cached"]);
    session->startProgram();
    const qsizetype frame = session->waitForLine("[main] первый кадр приложения: ", 0, 120000);
    ASSERT_GE(frame, 0) << session->console().toStdString();
    EXPECT_GE(session->waitForLine("[update-check] fetch error: service base URL is not configured", frame, 30000), 0)
        << session->console().toStdString();
    // findLine() does not wait; it looks at the console read so far. It relies on the wait for the
    // fetch error above having let the check finish.
    EXPECT_GE(session->findLine("[update-check] не удалось получить manifest (offline?)"), 0);
    EXPECT_GE(session->findLine("[main] auto-update: пропускаем (manifest URL не сконфигурирован)"), 0);
    // -1 stands for "no such line", so this expects the runtime check not to have been started.
    EXPECT_EQ(session->findLine("[main] auto-update: запускаем checkForUpdates"), -1);
    EXPECT_TRUE(service.server->requests().isEmpty());
    EXPECT_EQ(session->terminateProgram(), 0);
}

namespace {

// The filled accent pill in the right half of a screenshot (the banner's
// "Update"); none when there is none.
std::optional<QRect> accentPillBox(const QImage& shot) {
    // Rows where the accent fills a wide run: the pill, not the accent text.
    QRect box;
    // Each row is judged on its own and the accepted ones are united into one box. A row with
    // accent pixels from x=900 to x=999 has count 100 and a spread of 99, and is kept; one
    // reaching from 700 to 1000 has a spread of 300 and is dropped. Rows need not touch, so
    // another accent area of similar width in the right half would stretch the box.
    for (int y = 0; y < shot.height(); ++y) {
        int first = -1, last = -1, count = 0;
        for (int x = shot.width() / 2; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // A range and not one exact colour: (100, 150, 240) passes, while white fails on its
            // red and green.
            if (c.blue() > 200 && c.red() > 70 && c.red() < 150 && c.green() > 120 && c.green() < 200) {
                if (first < 0) first = x;
                last = x;
                ++count;
            }
        }
        // A pill, not a bar across the window (its title bar).
        if (count >= 50 && last - first < 300) box = box.united(QRect(first, y, last - first + 1, 1));
    }
    // A null box has width 0 and ends here. An accepted row is at least 50 pixels wide, so for a
    // real match the height decides: fewer than 20 rows is a line or an underlining, not the pill.
    if (box.width() < 30 || box.height() < 20) return std::nullopt;
    return box;
}

// The first line of light accent text under the pill (the banner's "Not
// now"): the centre of its letters; none when there is none.
std::optional<QPoint> textUnder(const QImage& shot, const QRect& pill) {
    QRect letters;
    // QRect::bottom() is top + height - 1. A pill at y=600 with height 40 has bottom 639, so rows
    // 645 to 758 are searched. The gap of 6 keeps the pill's own lower edge from being taken for
    // text.
    for (int y = pill.bottom() + 6; y < std::min(shot.height(), pill.bottom() + 120); ++y) {
        QRect row;
        for (int x = std::max(0, pill.left() - 60); x < std::min(shot.width(), pill.right() + 30); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Blue has to exceed red by more than 40, which leaves out white and grey text: (150,
            // 190, 255) passes, (255, 255, 255) does not.
            if (c.blue() > 180 && c.blue() > c.red() + 40) row = row.united(QRect(x, y, 1, 1));
        }
        // Empty rows above the text are skipped; the first empty row after some letters ends the
        // search, so a second line of text cannot pull the centre down.
        if (!row.isNull()) {
            letters = letters.united(row);
        } else if (!letters.isNull()) {
            break;  // the end of the first line
        }
    }
    // Also catches the case without any letters, as a null rectangle has width 0.
    if (letters.width() < 10) return std::nullopt;
    return letters.center();
}

// The centre can be clicked as it is: the screenshot shows the whole desktop, so picture and
// screen coordinates agree.
std::optional<QPoint> accentPill(const QImage& shot) {
    const auto box = accentPillBox(shot);
    return box ? std::optional<QPoint>(box->center()) : std::nullopt;
}

}  // namespace

// The program runs from an "AppImage" (a wrapper that starts the build's
// program): the update banner slides open on the home screen with "Update",
// in the interface language, and "Not now" slides it away.
TEST_F(UpdateChecksAfterTheFirstFrame, TheBannerOffersTheUpdateInBothLanguages) {
    Service service;
    session->setProgramVariable("VARNEL_SERVICE_BASE_URL", service.server->baseUrl());
    session->setProgramVariable("STT_MANIFEST_PUBKEY_OVERRIDE", QString::fromLatin1(service.signed_.publicKeysBase64["service"]));
    const QString wrapper = session->home() + "/apps/Varnel.AppImage";
    ASSERT_TRUE(QDir().mkpath(session->home() + "/apps"));
    {
        QFile f(wrapper);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // exec lets the program replace the shell and keep its process id, and "$@" passes the
        // arguments on unchanged. The quotes around the path allow for spaces in it.
        f.write("#!/bin/sh\nexec '" + QFile::encodeName(session->programPath()) + "' \"$@\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The session still starts programPath() itself; the wrapper is made known to the program
    // through this variable.
    session->setProgramVariable("APPIMAGE", wrapper);
    for (const char* locale : {"en", "ru"}) {
        SCOPED_TRACE(locale);
        const qsizetype frame = startIn(*session, locale);
        ASSERT_GE(frame, 0) << session->console().toStdString();
        // The first language fetches the release, the second may find it cached, so either line
        // will do. The second wait begins after the first has run out, which can add 30 s to a
        // pass.
        ASSERT_GE(session->waitForLine("latest=0.16.0", frame, 30000) >= 0 ||
                      session->waitForLine("[update-check] cache hit: 0.16.0", frame, 30000) >= 0,
                  true);
        QRect geometry;
        ASSERT_TRUE(session->waitForMainWindow(&geometry));
        // The end of the slide is logged; its last frame then reaches the screen.
        const qsizetype opened = session->waitForLine("[update-banner] shown: ", frame, 30000);
        ASSERT_GE(opened, 0) << session->console().toStdString();
        QImage shot;
        std::optional<QRect> pill;
        // A new screenshot is taken on each poll until the pill is found. shot and pill then
        // belong to the same picture, which textUnder() depends on.
        ASSERT_TRUE(session->waitUntil(
            [&] {
                shot = session->screenshot(QStringLiteral("update-banner-") + locale);
                return (pill = accentPillBox(shot)).has_value();
            },
            30000));
        // The search covers the right half of the whole desktop; this ties the match to the
        // program's own window.
        EXPECT_TRUE(geometry.contains(pill->center()));
        // "Not now" is the first line under "Update".
        const std::optional<QPoint> notNow = textUnder(shot, *pill);
        ASSERT_TRUE(notNow.has_value());
        ASSERT_TRUE(session->clickAt(*notNow));
        // Searched from the position after the "shown" line, so that a hide logged before the
        // banner opened does not count.
        ASSERT_GE(session->waitForLine("[update-banner] hidden", opened, 30000), 0) << session->console().toStdString();
        EXPECT_TRUE(session->waitUntil(
            [&] { return !accentPillBox(session->screenshot(QStringLiteral("update-banner-hidden-") + locale)); }, 30000));
        EXPECT_EQ(session->terminateProgram(), 0);
    }
}

namespace {

// A release served on loopback and offered by a signed manifest.
struct ReleaseService {
    // Unlike Service, this one offers a file that is really served: checksum and size are taken
    // from the bytes given, so the program can download and check them. The server is a member and
    // exists before the constructor's body runs, which is needed because its address goes into the
    // signed payload.
    test::SignedManifests signed_;
    test::LoopbackHttpServer server;
    explicit ReleaseService(const QByteArray& release) {
        const std::string sha =
            QCryptographicHash::hash(release, QCryptographicHash::Sha256).toHex().toStdString();
        const QByteArray payload = QByteArray::fromStdString(
            Json({{"version", "0.16.0"},
                  {"components",
                   {{{"os", "linux"},
                     {"arch", ""},
                     {"format", "appimage"},
                     {"filename", "Varnel-0.16.0.AppImage"},
                     {"url", server.url(QStringLiteral("/Varnel-0.16.0.AppImage")).toStdString()},
                     {"version", "0.16.0"},
                     {"sha256", sha},
                     {"size_bytes", release.size()}}}}})
                .dump());
        signed_ = test::signManifests({"service"}, {{"release", Json(), "service", false, std::nullopt, payload}});
        test::LoopbackHttpServer::Response envelope;
        envelope.body = QByteArray::fromStdString(Json({{"signed_payload_b64", payload.toBase64().toStdString()},
                                                        {"signature_b64", signed_.signatures["release"].toStdString()}})
                                                      .dump());
        server.serve(kManifestPath, envelope);
        test::LoopbackHttpServer::Response file;
        file.body = release;
        file.contentType = "application/octet-stream";
        server.serve("/Varnel-0.16.0.AppImage", file);
    }
};

}  // namespace

// "Update" in the real window: the release (a wrapper that starts the
// build's program) takes over the single-instance port and the old process
// exits 0; a release that dies is rolled back, the banner says so and a
// second launch reaches the old process.
// A second launch of the program: true when it handed over to a running
// instance and exited 0 (its lines go to the helpers' log).
bool launchIsForwarded(E2eSession* session) {
    // The helpers' log is shared by all helper runs, so its size is noted first and reading starts
    // there. With 4000 bytes before the launch, the search begins at byte 4000 and an earlier
    // launch's line cannot match. A missing log has size 0. Exit code 0 alone is not enough, as
    // the line is what shows the hand-over.
    const QString log = session->home() + "/scratch/helpers.log";
    const qint64 before = QFileInfo(log).size();
    if (session->runAsProgram({session->programPath()}, 60000) != 0) return false;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(before)) return false;
    return QString::fromUtf8(f.readAll()).contains("[main] Уже запущен другой экземпляр — выход");
}

// With stays true the release keeps running and the old process must leave; with false the release
// exits at once and the old process must remain. The path is shared up to the click on the pill
// and the start of the new version.
void updateThroughTheBanner(E2eSession* session, bool stays) {
    // The wrapper and the staying release start the same program and differ in their comment line
    // alone. That difference lets the byte comparison further down tell which of them is in place.
    const QByteArray wrapper = "#!/bin/sh\n# 0.15 \nexec '" + QFile::encodeName(session->programPath()) + "' \"$@\"\n";
    const QByteArray staying = "#!/bin/sh\n# 0.16 \nexec '" + QFile::encodeName(session->programPath()) + "' \"$@\"\n";
    const QByteArray dying = QByteArray("#!/bin/sh\n# 0.16, broken\nexit 1\n");
    {
        ReleaseService service(stays ? staying : dying);
        session->setProgramVariable("VARNEL_SERVICE_BASE_URL", service.server.baseUrl());
        session->setProgramVariable("STT_MANIFEST_PUBKEY_OVERRIDE", QString::fromLatin1(service.signed_.publicKeysBase64["service"]));
        // The folder names contain a space, so the replacement and the restart are run with a path
        // that needs quoting.
        const QString bundle = session->home() + (stays ? "/apps a/Varnel.AppImage" : "/apps b/Varnel.AppImage");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(bundle).absolutePath()));
        {
            QFile f(bundle);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(wrapper);
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        session->setProgramVariable("APPIMAGE", bundle);
        QString error;
        ASSERT_TRUE(session->writePreferences(
            QStringList{"onboarding_completed=bool:true", "hotkey.activation_mode=string:push_to_talk", "ui.locale=string:en"},
            &error));
        session->startProgram();
        const qsizetype frame = session->waitForLine("[main] первый кадр приложения: ", 0, 120000);
        ASSERT_GE(frame, 0) << session->console().toStdString();
        ASSERT_GE(session->waitForLine("[update-check] latest=0.16.0", frame, 30000), 0) << session->console().toStdString();
        QRect geometry;
        ASSERT_TRUE(session->waitForMainWindow(&geometry));
        ASSERT_GE(session->waitForLine("[update-banner] shown: ", frame, 30000), 0) << session->console().toStdString();
        std::optional<QPoint> pill;
        ASSERT_TRUE(session->waitUntil(
            [&] { return (pill = accentPill(session->screenshot(stays ? "update-before-a" : "update-before-b"))).has_value(); },
            30000));
        ASSERT_TRUE(session->clickAt(*pill));
        // This line comes in both variants, as the dying release is started too; what follows it
        // tells them apart.
        const qsizetype started = session->waitForLine("[update-apply] новая версия запущена, pid=", frame, 60000);
        ASSERT_GE(started, 0) << session->console().toStdString();
        if (stays) {
            const QString line = session->linesWith("[update-apply] новая версия запущена, pid=", frame).value(0);
            // Takes what follows the last '=': a line ending in "pid=4242" gives 4242. Without a
            // number toLongLong() returns 0, which the check before the kill relies on.
            const qint64 pid = line.section(u'=', -1).trimmed().toLongLong();
            EXPECT_EQ(session->waitForProgramExit(30000), 0) << session->console().toStdString();
            QFile now(bundle);
            ASSERT_TRUE(now.open(QIODevice::ReadOnly));
            EXPECT_EQ(now.readAll(), staying);
            // After a successful update no previous copy may be left beside the bundle.
            EXPECT_FALSE(QFileInfo::exists(bundle + ".old"));
            // The new instance holds the port: a launch is forwarded to it.
            EXPECT_TRUE(launchIsForwarded(session));
            // The new instance is not the process this session started, so it is ended by its id.
            // The check matters: kill() with 0 would send SIGTERM to the test's own process group.
            if (pid > 0) {
                ::kill(pid_t(pid), SIGTERM);
                // Signal 0 delivers nothing and just asks whether the process exists. The wait is
                // bounded, and its result is not checked.
                session->waitUntil([pid] { return ::kill(pid_t(pid), 0) != 0; }, 30000);
            }
        } else {
            // Searched from the position after the start line, so the rollback has to follow the
            // start of the new version.
            ASSERT_GE(session->waitForLine("[update-apply] новая версия не устояла — предыдущая восстановлена", started, 30000), 0)
                << session->console().toStdString();
            session->idle(1000);
            session->screenshot("update-failed-en");
            QFile now(bundle);
            ASSERT_TRUE(now.open(QIODevice::ReadOnly));
            // The bundle has to hold the original bytes again, comment line included, not merely a
            // script that works.
            EXPECT_EQ(now.readAll(), wrapper);
            // Nothing but the old process can answer here, as the release exited with 1; the next
            // line confirms that it survived the forwarded launch.
            EXPECT_TRUE(launchIsForwarded(session));
            EXPECT_TRUE(session->programRunning());
            EXPECT_EQ(session->terminateProgram(), 0);
        }
    }
}

TEST_F(UpdateChecksAfterTheFirstFrame, UpdateHandsThePortToTheNewVersion) { updateThroughTheBanner(session.get(), true); }

TEST_F(UpdateChecksAfterTheFirstFrame, ADyingReleaseIsRolledBackAndTheOldProcessStaysInCharge) {
    updateThroughTheBanner(session.get(), false);
}
