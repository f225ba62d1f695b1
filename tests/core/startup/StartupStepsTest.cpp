// The start-up steps of subsystems not built yet that guard data: the VAD
// model install, the master-password configuration and the migration marker.
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/enums/Enums.h"
#include "runtime/FileDigest.h"
#include "standins/StandinMasterPasswordService.h"
#include "standins/StandinStartupSteps.h"
#include "storage/security/SecurityAuditLog.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

QString sileroModel() { return QStringLiteral(VARNEL_TEST_SOURCE_DIR "/.deps/models/stt/silero-vad-v5.onnx"); }

class VadInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(sileroModel())) << "scripts/setup puts the Silero model into .deps";
        assets = sandbox.path("assets/");
        appData = sandbox.path("data");
        target = appData + QStringLiteral("/models/stt/silero-vad-v5.onnx");
    }
    void bundle(const QByteArray& bytes) { ASSERT_TRUE(writeFile(assets + QStringLiteral("vad/silero-vad-v5.onnx"), bytes)); }
    void bundleRealModel() {
        QDir().mkpath(assets + QStringLiteral("vad"));
        ASSERT_TRUE(QFile::copy(sileroModel(), assets + QStringLiteral("vad/silero-vad-v5.onnx")));
    }
    QString install(LogCapture& log) {
        try {
            awaitFuture(StandinStartupSteps::installSileroVad(appData, assets), 5000);
            return QString();
        } catch (const VarnelError& e) {
            (void)log;
            return e.message();
        }
    }
    UserDirsSandbox sandbox;
    QString assets, appData, target;
};

TEST_F(VadInstallTest, AMissingOrDamagedModelFailsWithItsLineAndInstallsNothing) {
    {
        LogCapture log;
        EXPECT_EQ(install(log), QStringLiteral("bundled VAD model missing: ") + assets + QStringLiteral("vad/silero-vad-v5.onnx"));
        EXPECT_TRUE(log.hasLine(QStringLiteral("[vad-installer] ВНИМАНИЕ: bundled VAD asset не найден: ") + assets +
                                QStringLiteral("vad/silero-vad-v5.onnx")));
    }
    bundle("not an onnx model");
    {
        LogCapture log;
        EXPECT_TRUE(install(log).startsWith(QStringLiteral("bundled VAD model damaged")));
        EXPECT_TRUE(log.has(QStringLiteral("[vad-installer] ОШИБКА установки VAD (best-effort): bundled VAD model damaged")));
    }
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".partial")));
}

TEST_F(VadInstallTest, TheKnownModelIsInstalledAndADamagedCopyReplaced) {
    bundleRealModel();
    {
        LogCapture log;
        EXPECT_EQ(install(log), QString());
        EXPECT_TRUE(log.hasLine(QStringLiteral("[vad-installer] Silero VAD установлена: ") + target));
    }
    EXPECT_EQ(sha256OfFile(target), QString::fromLatin1(StandinStartupSteps::kSileroVadSha256));
    {
        LogCapture log;
        EXPECT_EQ(install(log), QString());
        EXPECT_TRUE(log.lines.isEmpty()) << "an installed model is left alone";
    }
    ASSERT_TRUE(writeFile(target, "truncated"));
    {
        LogCapture log;
        EXPECT_EQ(install(log), QString());
        EXPECT_TRUE(log.hasLine(QStringLiteral("[vad-installer] Silero VAD установлена: ") + target));
    }
    EXPECT_EQ(sha256OfFile(target), QString::fromLatin1(StandinStartupSteps::kSileroVadSha256));
}

TEST(MasterPasswordConfigTest, AValidConfigurationMeansLockedAnythingElseDisabled) {
    struct Case {
        const char* text;  // null: no file
        MasterPasswordState state;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, MasterPasswordState::disabled, nullptr},
        {R"({"version":1,"iterations":210000,"salt":"c2FsdA==","verification_salt":"dnNhbHQ=","verification_hash":"aGFzaA=="})",
         MasterPasswordState::locked, "[MasterPassword] Конфиг загружен, state=locked (iterations=210000)"},
        {R"({"version":2,"iterations":210000,"salt":"c2FsdA==","verification_salt":"dnNhbHQ=","verification_hash":"aGFzaA=="})",
         MasterPasswordState::disabled, "[MasterPassword] Ошибка чтения конфига: Unsupported config version: 2 — disabled"},
        {R"({"version":1,"iterations":500,"salt":"c2FsdA==","verification_salt":"dnNhbHQ=","verification_hash":"aGFzaA=="})",
         MasterPasswordState::disabled, "[MasterPassword] Ошибка чтения конфига: Invalid iterations: 500 — disabled"},
        {R"({"version":1,"iterations":210000,"salt":"c2FsdA==","verification_salt":"dnNhbHQ="})",
         MasterPasswordState::disabled, "[MasterPassword] Ошибка чтения конфига: Missing base64 field: verification_hash — disabled"},
        {R"([1,2])", MasterPasswordState::disabled, "[MasterPassword] Ошибка чтения конфига: config is not a map — disabled"},
    };
    for (const Case& c : cases) {
        UserDirsSandbox sandbox;
        if (c.text) ASSERT_TRUE(writeFile(AppPaths::keysDir() + QStringLiteral("/.master_password.json"), c.text));
        LogCapture log;
        StandinMasterPasswordService service;
        awaitFuture(service.initialize(), 2000);
        EXPECT_EQ(service.state(), c.state) << (c.text ? c.text : "no file");
        EXPECT_EQ(service.derivedKey(), std::nullopt);
        if (c.line) EXPECT_TRUE(log.hasLine(QString::fromUtf8(c.line))) << log.text().toStdString();
        else EXPECT_TRUE(log.lines.isEmpty());
    }
}

TEST(MigrationMarkerTest, StaleMarkersAreRemovedAndAnInterruptedOneBlocksWithAnAuditEvent) {
    struct Case {
        const char* text;
        std::optional<QString> info;  // none: start-up goes on
        bool removed;
    };
    const Case cases[] = {
        {R"({"scenario":"enable","stage":"done","startedAt":"2026-01-02T03:04:05.006"})", std::nullopt, true},
        {R"({"scenario":"change","stage":"configWritten","startedAt":"x"})", std::nullopt, true},
        {R"({"scenario":"change","stage":"history","startedAt":"2026-01-02T03:04:05.006"})",
         QStringLiteral("MigrationMarker(scenario=change, stage=history, startedAt=2026-01-02T03:04:05.006)"), false},
        {R"({"stage":"start"})", QStringLiteral("MigrationMarker(scenario=unknown, stage=start, startedAt=)"), false},
        {R"(not json)", QStringLiteral("MigrationMarker(scenario=corrupted, stage=corrupted, startedAt=)"), false},
    };
    for (const Case& c : cases) {
        UserDirsSandbox sandbox;
        const QString marker = AppPaths::keysDir() + QStringLiteral("/.master_password_migration.json");
        ASSERT_TRUE(writeFile(marker, c.text));
        auto audit = std::make_shared<SecurityAuditLog>();
        const auto result = awaitFuture(StandinStartupSteps::checkStaleMigrationMarker(AppPaths::keysDir(), audit), 2000);
        EXPECT_EQ(result, c.info) << c.text;
        EXPECT_EQ(QFile::exists(marker), !c.removed) << c.text;
        const QString auditText = readTextFile(audit->fileForDate(QDate::currentDate()));
        if (c.info) {
            EXPECT_TRUE(auditText.contains(QStringLiteral("\"type\":\"custom\",\"severity\":\"critical\",\"details\":{\"event\":\"migrationCrashDetected\"")))
                << auditText.toStdString();
        } else {
            EXPECT_TRUE(auditText.isEmpty()) << auditText.toStdString();
        }
    }
    UserDirsSandbox none;
    EXPECT_EQ(awaitFuture(StandinStartupSteps::checkStaleMigrationMarker(AppPaths::keysDir(), nullptr), 2000), std::nullopt);
}

}  // namespace
