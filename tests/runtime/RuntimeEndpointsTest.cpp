// The service URLs from their configuration values.
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "runtime/RuntimeEndpoints.h"

#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Starts from the built-in configuration but overwrites the base, the templates and the pinned
// manifest URL, so the expectations below don't depend on how the build was configured. The
// manifest URL is cleared because a non-empty one wins over the template.
RuntimeEndpoints::Configuration defaults(const QString& base) {
    RuntimeEndpoints::Configuration c = RuntimeEndpoints::builtIn();
    c.baseUrl = base;
    c.runtimeManifestTemplate = QStringLiteral("{baseUrl}/runtime/{os}/{version}/manifest.json");
    c.catalogTemplate = QStringLiteral("{baseUrl}/catalog/{os}/models.json");
    c.feedbackTemplate = QStringLiteral("{baseUrl}/api/feedback");
    c.runtimeManifestUrl.clear();
    return c;
}

TEST(RuntimeEndpoints, TemplatesResolve) {
    const QString b = QStringLiteral("https://svc.example.test/v1");
    const QString v = QStringLiteral(VARNEL_VERSION);
    struct Case {
        const char* name;
        QString manifestTemplate, catalogTemplate, feedbackTemplate;
        QString manifest, catalog, feedback;
    };
    // The second row needs each occurrence of a placeholder replaced, also when two touch:
    // "{baseUrl}/{os}{os}" ends in "/linuxlinux". In the third row nothing is substituted, so the
    // base must not be put in front of a complete URL.
    const std::vector<Case> cases = {
        {"defaults", "{baseUrl}/runtime/{os}/{version}/manifest.json", "{baseUrl}/catalog/{os}/models.json",
         "{baseUrl}/api/feedback", b + "/runtime/linux/" + v + "/manifest.json", b + "/catalog/linux/models.json",
         b + "/api/feedback"},
        {"{os} twice", "{baseUrl}/{os}/{version}/{os}.json", "{baseUrl}/{os}/c-{os}.json", "{baseUrl}/{os}{os}",
         b + "/linux/" + v + "/linux.json", b + "/linux/c-linux.json", b + "/linuxlinux"},
        {"no placeholders", "https://m.example.test/m.json", "https://c.example.test/c.json", "https://f.example.test/f",
         "https://m.example.test/m.json", "https://c.example.test/c.json", "https://f.example.test/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeEndpoints::Configuration config = defaults(b);
        config.runtimeManifestTemplate = c.manifestTemplate;
        config.catalogTemplate = c.catalogTemplate;
        config.feedbackTemplate = c.feedbackTemplate;
        // A new capture per row, so the count of two below covers this row's calls alone.
        LogCapture log;
        // With no pinned manifest URL the canonical address and the effective one are the same.
        EXPECT_EQ(RuntimeEndpoints::canonicalRuntimeManifestUrl(config), c.manifest);
        EXPECT_EQ(RuntimeEndpoints::runtimeManifestUrl(config), c.manifest);
        EXPECT_EQ(RuntimeEndpoints::catalogUrl(config), c.catalog);
        // The repeated call is deliberate: an implementation that logged just the first resolution
        // would leave one line where two are expected.
        EXPECT_EQ(RuntimeEndpoints::catalogUrl(config), c.catalog);
        EXPECT_EQ(RuntimeEndpoints::feedbackUrl(config), c.feedback);
        EXPECT_EQ(log.count("[runtime] catalog URL: " + c.catalog), 2) << "every resolution logs";
        EXPECT_TRUE(log.hasLine("[runtime] feedback endpoint URL: " + c.feedback)) << log.text().toStdString();
        EXPECT_FALSE(log.has(QStringLiteral("build-time override")));
    }
}

TEST(RuntimeEndpoints, TheBuildTimeManifestUrlWins) {
    RuntimeEndpoints::Configuration config = defaults(QStringLiteral("https://svc.example.test"));
    // Another host than the base, so a result built from the template could not pass for the
    // pinned URL.
    config.runtimeManifestUrl = QStringLiteral("https://pinned.example.test/manifest.json");
    LogCapture log;
    EXPECT_EQ(RuntimeEndpoints::runtimeManifestUrl(config), config.runtimeManifestUrl);
    EXPECT_TRUE(log.hasLine(QStringLiteral(
        "[runtime] manifest URL — build-time override: https://pinned.example.test/manifest.json")));
    // The pinned URL has to be looked at before an empty base ends the resolution, otherwise this
    // second call would return an empty string.
    config.baseUrl.clear();
    EXPECT_EQ(RuntimeEndpoints::runtimeManifestUrl(config), config.runtimeManifestUrl);
}

TEST(RuntimeEndpoints, NoBaseUrlMeansNothingConfigured) {
    const RuntimeEndpoints::Configuration config = defaults(QString());
    LogCapture log;
    // An empty base must not leave a bare path such as "/catalog/linux/models.json"; callers get
    // an empty string.
    EXPECT_EQ(RuntimeEndpoints::runtimeManifestUrl(config), QString());
    EXPECT_EQ(RuntimeEndpoints::catalogUrl(config), QString());
    EXPECT_EQ(RuntimeEndpoints::feedbackUrl(config), QString());
    // The catalog line is still logged, with nothing after the colon.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[runtime] catalog URL: ")));
}

// The test programs run from the build tree: a development build.
TEST(RuntimeEndpoints, TheEnvironmentOverridesTheBaseUrlInADevelopmentBuild) {
    EnvGuard env;
    // Removes a value inherited from the calling shell, which would otherwise replace the built-in
    // base in the next comparison.
    env.unset("VARNEL_SERVICE_BASE_URL");
    EXPECT_EQ(RuntimeEndpoints::configured().baseUrl, RuntimeEndpoints::builtIn().baseUrl);
    env.set("VARNEL_SERVICE_BASE_URL", QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(RuntimeEndpoints::configured().baseUrl, QStringLiteral("http://127.0.0.1:9"));
    // A build with a pinned manifest URL returns that one whatever the base is, so the template
    // result can be expected only without it.
    if (RuntimeEndpoints::builtIn().runtimeManifestUrl.isEmpty()) {
        EXPECT_EQ(RuntimeEndpoints::runtimeManifestUrl(),
                  "http://127.0.0.1:9/runtime/linux/" + QStringLiteral(VARNEL_VERSION) + "/manifest.json");
    }
}

}  // namespace

namespace {

// Runs the program to its end and turns its "key=value" output lines into a map. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value; after a failure the
// caller still gets whatever was parsed.
QMap<QString, QString> runProbe(const QString& program, const QProcessEnvironment& env) {
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(program, {});
    EXPECT_TRUE(probe.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    QMap<QString, QString> values;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        // Splits at the first '=' and keeps the rest whole, so a value that itself ends in '='
        // comes back unshortened.
        values.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    }
    return values;
}

// The development variables steer a program in the build tree and are
// ignored by the same program installed.
TEST(RuntimeEndpointsInstalled, TheEnvironmentOverrideIsForTheBuildTreeOnly) {
    // Both runs get this same environment, so a difference between their answers comes from where
    // the program lies.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNEL_SERVICE_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("STT_MANIFEST_PUBKEY_OVERRIDE"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    const auto built = runProbe(buildPath(VARNEL_ENDPOINT_PROBE), env);
    EXPECT_EQ(built.value("development"), QStringLiteral("yes"));
    EXPECT_EQ(built.value("base"), QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(built.value("catalog"), QStringLiteral("http://127.0.0.1:9/catalog/linux/models.json"));
    EXPECT_EQ(built.value("override"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));

    QTemporaryDir prefix;  // outside the build tree
    ASSERT_TRUE(prefix.isValid());
    // An install prefix inside the build tree would not represent an installed program, so the
    // test stops here.
    ASSERT_FALSE(prefix.path().startsWith(buildDir()));
    QProcess install;
    // Merges standard error into the output, so the failure message below shows why the install
    // failed.
    install.setProcessChannelMode(QProcess::MergedChannels);
    // Installs the probe's component alone, under the temporary prefix instead of the configured
    // one.
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir(), QStringLiteral("--component"),
                                            QStringLiteral("endpoint_probe"), QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    // The macro gives the program's place in the build tree; just its file name carries over to
    // the prefix's bin folder.
    const QString installed = prefix.filePath(QStringLiteral("bin/") + QFileInfo(QStringLiteral(VARNEL_ENDPOINT_PROBE)).fileName());
    ASSERT_TRUE(QFileInfo::exists(installed));
    const auto there = runProbe(installed, env);
    const RuntimeEndpoints::Configuration builtIn = RuntimeEndpoints::builtIn();
    EXPECT_EQ(there.value("development"), QStringLiteral("no"));
    // The variable is still set in this run, yet the base must be the compiled-in one.
    EXPECT_EQ(there.value("base"), builtIn.baseUrl);
    EXPECT_EQ(there.value("override"), QString());
}

}  // namespace
