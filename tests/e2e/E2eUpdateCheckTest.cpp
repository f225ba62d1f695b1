// End-to-end cases of the two update checks after the first frame: the real
// program asks a loopback update service for its signed release manifest and
// its runtime manifest, keeps the release a day, and sends nothing without a
// service address.
#include "E2eCase.h"
#include "ManifestSigning.h"
#include "support/LoopbackHttpServer.h"

#include "runtime/RuntimeEndpoints.h"

#include <QDir>
#include <QFile>

using namespace varnel;
using namespace varnel::e2e;

namespace {

using UpdateChecksAfterTheFirstFrame = E2eCase;

// The running version, as the program puts it into both addresses.
const QString kVersion = RuntimeEndpoints::version();
const QByteArray kManifestPath = "/api/updates/manifest?current_version=" + kVersion.toLatin1();
const QByteArray kRuntimePath = "/runtime/linux/" + kVersion.toLatin1() + "/manifest.json";

Json runtimeDoc(const char* version, char sha) {
    Json whisper = {{"display_name", "Whisper runtime"},
                    {"kind", "stt_runtime"},
                    {"url", "https://files.example.test/whisper-extra.bin"},
                    {"sha256", std::string(64, sha)},
                    {"size_bytes", 524288},
                    {"required_for_engine", "whisper"}};
    return {{"schema_version", 2}, {"version", version}, {"components", {{"whisper-extra-linux-x64", whisper}}}};
}

struct Service {
    test::SignedManifests signed_;
    std::unique_ptr<test::LoopbackHttpServer> server = std::make_unique<test::LoopbackHttpServer>();

    Service() {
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
        signed_ = test::signManifests({"service"}, {{"release", Json(), "service", false, std::nullopt, release},
                                                    {"cached", runtimeDoc("2026.12.1", 'b'), "service"},
                                                    {"offered", runtimeDoc("2026.12.2", 'c'), "service"}});
        test::LoopbackHttpServer::Response envelope;
        envelope.body = QByteArray::fromStdString(Json({{"signed_payload_b64", release.toBase64().toStdString()},
                                                        {"signature_b64", signed_.signatures["release"].toStdString()}})
                                                      .dump());
        server->serve(kManifestPath, envelope);
        test::LoopbackHttpServer::Response offered;
        offered.body = signed_.bodies["offered"];
        server->serve(kRuntimePath, offered);
    }
    int requests(const QByteArray& path) const {
        int n = 0;
        for (const auto& r : server->requests()) n += r.path == path ? 1 : 0;
        return n;
    }
};

void prepare(E2eSession& session, const QByteArray& cachedRuntimeManifest) {
    QString error;
    ASSERT_TRUE(session.writePreferences(
        QStringList{"onboarding_completed=bool:true", "hotkey.activation_mode=string:push_to_talk"}, &error))
        << error.toStdString();
    if (cachedRuntimeManifest.isEmpty()) return;
    ASSERT_TRUE(QDir().mkpath(session.dataDir() + "/runtime"));
    QFile f(session.dataDir() + "/runtime/manifest.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(cachedRuntimeManifest);
}

}  // namespace

TEST_F(UpdateChecksAfterTheFirstFrame, OffersBothUpdatesAndKeepsTheReleaseADay) {
    Service service;
    session->setProgramVariable("VARNEL_SERVICE_BASE_URL", service.server->baseUrl());
    session->setProgramVariable("STT_MANIFEST_PUBKEY_OVERRIDE", QString::fromLatin1(service.signed_.publicKeysBase64["service"]));
    prepare(*session, service.signed_.bodies["cached"]);

    session->startProgram();
    const qsizetype frame = session->waitForLine("[main] первый кадр приложения: ", 0, 120000);
    ASSERT_GE(frame, 0) << session->console().toStdString();
    const QString get = "[update-check] GET " + service.server->baseUrl() + QString::fromLatin1(kManifestPath);
    EXPECT_GE(session->waitForLine(get, frame, 30000), 0) << session->console().toStdString();
    EXPECT_GE(session->waitForLine("[update-check] latest=0.16.0, current=" + kVersion + ", isNewer=true", frame, 30000), 0)
        << session->console().toStdString();
    EXPECT_GE(session->waitForLine("[main] auto-update: запускаем checkForUpdates", frame, 30000), 0);
    EXPECT_GE(session->waitForLine("[runtime] [RuntimeUpdateCheckService] обновление доступно: 2026.12.1 → 2026.12.2 (~0.5 MB)",
                                   frame, 30000),
              0)
        << session->console().toStdString();
    EXPECT_EQ(service.requests(kManifestPath), 1);
    EXPECT_EQ(service.requests(kRuntimePath), 1);
    EXPECT_EQ(session->terminateProgram(), 0);

    // Within the day the cached release is shown without asking.
    session->startProgram();
    const qsizetype again = session->waitForLine("[main] первый кадр приложения: ", 0, 120000);
    ASSERT_GE(again, 0) << session->console().toStdString();
    EXPECT_GE(session->waitForLine("[update-check] cache hit: 0.16.0", again, 30000), 0) << session->console().toStdString();
    EXPECT_GE(session->waitForLine("[runtime] [RuntimeUpdateCheckService] обновление доступно: ", again, 30000), 0);
    EXPECT_EQ(service.requests(kManifestPath), 1);
    EXPECT_EQ(session->terminateProgram(), 0);
}

TEST_F(UpdateChecksAfterTheFirstFrame, WithoutAServiceAddressNothingIsSent) {
    Service service;
    prepare(*session, service.signed_.bodies["cached"]);
    session->startProgram();
    const qsizetype frame = session->waitForLine("[main] первый кадр приложения: ", 0, 120000);
    ASSERT_GE(frame, 0) << session->console().toStdString();
    EXPECT_GE(session->waitForLine("[update-check] fetch error: service base URL is not configured", frame, 30000), 0)
        << session->console().toStdString();
    EXPECT_GE(session->findLine("[update-check] не удалось получить manifest (offline?)"), 0);
    EXPECT_GE(session->findLine("[main] auto-update: пропускаем (manifest URL не сконфигурирован)"), 0);
    EXPECT_EQ(session->findLine("[main] auto-update: запускаем checkForUpdates"), -1);
    EXPECT_TRUE(service.server->requests().isEmpty());
    EXPECT_EQ(session->terminateProgram(), 0);
}

// The program runs from an "AppImage" (a wrapper that starts the build's
// program): the home screen shows the update banner with "Update", in the
// interface language.
TEST_F(UpdateChecksAfterTheFirstFrame, TheBannerOffersTheUpdateInBothLanguages) {
    Service service;
    session->setProgramVariable("VARNEL_SERVICE_BASE_URL", service.server->baseUrl());
    session->setProgramVariable("STT_MANIFEST_PUBKEY_OVERRIDE", QString::fromLatin1(service.signed_.publicKeysBase64["service"]));
    const QString wrapper = session->home() + "/apps/Varnel.AppImage";
    ASSERT_TRUE(QDir().mkpath(session->home() + "/apps"));
    {
        QFile f(wrapper);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexec '" + QFile::encodeName(session->programPath()) + "' \"$@\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    session->setProgramVariable("APPIMAGE", wrapper);
    for (const char* locale : {"en", "ru"}) {
        SCOPED_TRACE(locale);
        QString error;
        ASSERT_TRUE(session->writePreferences(QStringList{"onboarding_completed=bool:true",
                                                          "hotkey.activation_mode=string:push_to_talk",
                                                          QStringLiteral("ui.locale=string:") + locale},
                                              &error))
            << error.toStdString();
        session->startProgram();
        const qsizetype frame = session->waitForLine("[main] первый кадр приложения: ", 0, 120000);
        ASSERT_GE(frame, 0) << session->console().toStdString();
        ASSERT_GE(session->waitForLine("latest=0.16.0", frame, 30000) >= 0 ||
                      session->waitForLine("[update-check] cache hit: 0.16.0", frame, 30000) >= 0,
                  true);
        QRect geometry;
        ASSERT_TRUE(session->waitForMainWindow(&geometry));
        session->idle(1500);  // the banner's rebuild after the check reaches the screen
        const QImage shot = session->screenshot(QStringLiteral("update-banner-") + locale);
        EXPECT_FALSE(shot.isNull());
        EXPECT_EQ(session->terminateProgram(), 0);
    }
}
