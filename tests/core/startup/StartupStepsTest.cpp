// The start-up steps of subsystems not built yet that guard data: the VAD
// model install.
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/enums/Enums.h"
#include "runtime/FileDigest.h"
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

// The path is fixed at compile time through VARNEL_TEST_SOURCE_DIR, so it does not depend on the
// folder the tests run from.
QString sileroModel() { return QStringLiteral(VARNEL_TEST_SOURCE_DIR "/.deps/models/stt/silero-vad-v5.onnx"); }

class VadInstallTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running without the model. The assets path
    // needs its trailing slash because file names are appended to it directly, while appData has
    // none and target adds its own.
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(sileroModel())) << "scripts/setup puts the Silero model into .deps";
        assets = sandbox.path("assets/");
        appData = sandbox.path("data");
        target = appData + QStringLiteral("/models/stt/silero-vad-v5.onnx");
    }
    void bundle(const QByteArray& bytes) { ASSERT_TRUE(writeFile(assets + QStringLiteral("vad/silero-vad-v5.onnx"), bytes)); }
    // QFile::copy neither creates folders nor overwrites a file, so the folder is made first and
    // no asset may have been bundled before.
    void bundleRealModel() {
        QDir().mkpath(assets + QStringLiteral("vad"));
        ASSERT_TRUE(QFile::copy(sileroModel(), assets + QStringLiteral("vad/silero-vad-v5.onnx")));
    }
    // Returns an empty string on success and the message of a VarnelError otherwise; other
    // exceptions reach the test. The caller creates the log before the call, so it exists while
    // the step runs.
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
    // The asset now exists but holds the wrong bytes, so this run must fail on its content, not
    // its absence.
    bundle("not an onnx model");
    {
        LogCapture log;
        EXPECT_TRUE(install(log).startsWith(QStringLiteral("bundled VAD model damaged")));
        EXPECT_TRUE(log.has(QStringLiteral("[vad-installer] ОШИБКА установки VAD (best-effort): bundled VAD model damaged")));
    }
    // Checked after both failures: neither the final file nor a partial one may remain.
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
    // The bundled asset is still intact, so the third run can restore the copy from it.
    ASSERT_TRUE(writeFile(target, "truncated"));
    {
        LogCapture log;
        EXPECT_EQ(install(log), QString());
        EXPECT_TRUE(log.hasLine(QStringLiteral("[vad-installer] Silero VAD установлена: ") + target));
    }
    // The log line alone would not prove that the truncated bytes were replaced; the digest does.
    EXPECT_EQ(sha256OfFile(target), QString::fromLatin1(StandinStartupSteps::kSileroVadSha256));
}

}  // namespace
