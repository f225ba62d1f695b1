// The in-place update through the real UpdateApplier and UpdateCheckService:
// a signed manifest and the release served on loopback, the bundle a shell
// script in a folder whose name holds blanks, quotes, "$" and "\", releases
// that stay up or exit at once. Only the process exit, and where named the
// write probe and the free space, are replaced.
#include "ManifestSigning.h"
#include "ManualUiClock.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "platform/linux/UpdateApplier.h"
#include "runtime/FileDigest.h"
#include "updates/UpdateCheckService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>

using namespace varnel;
using namespace varnel::test;

namespace {

const QByteArray kOld = "#!/bin/sh\n# the running version\nexit 0\n";
// The exec replaces the shell, so the pid that was started is the sleep itself and killing it
// leaves no child behind. Six seconds outlast the 3 s watch over a new release.
const QByteArray kStaying = "#!/bin/sh\n# a release that stays up\nexec sleep 6\n";
const QByteArray kExiting = "#!/bin/sh\n# a release that dies at once\nexit 3\n";

QString sha(const QByteArray& bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

// A file that cannot be opened reads as "<missing>", which differs from an empty file and from the
// scripts compared here, so a lost bundle fails the comparison and shows up in its message.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The file is closed before it is made executable and run, because Linux refuses to execute a file
// that is still open for writing. A failed ASSERT leaves only this function; the calling test goes
// on.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    f.setPermissions(mode);
}

const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// What the manifest claims about the release, kept apart from the bytes served, so that a row can
// make the two disagree. The defaults describe a good update, and a row names just the field it
// changes.
struct Artifact {
    QString filename = QStringLiteral("Varnel-0.16.0.AppImage");
    QString path = QStringLiteral("/r/release");  // where the server serves it
    QString sha256;                               // empty: the served bytes' digest
    std::optional<qint64> sizeBytes;              // none: the served size
};

// A bundle in a hostile folder name, the service over the real applier, the
// release and its signed manifest on one loopback server.
struct UpdateWorld {
    // Declared first because the initialisers of folder, cache and prefs, and through folder that
    // of bundle, already use it.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("apps with blanks 'q' $HOME \\x"));
    QString bundle = folder + QStringLiteral("/Varnel.AppImage");
    QString cache = dir.filePath(QStringLiteral("cache"));
    LoopbackHttpServer server;
    std::shared_ptr<PreferencesStore> prefs =
        std::make_shared<PreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    // Filled by the operations that build() installs: the exit codes, the pids started, and how
    // often a process was probed or the instance guard given up and taken back.
    QList<int> exits;
    QList<qint64> started;
    int aliveProbes = 0;
    int released = 0;
    int reacquired = 0;
    // False forces the answer "not writable"; true leaves the decision to the real probe. Likewise
    // an empty freeBytes means the real free space. Both are read at each call, so a test may
    // change them after build().
    bool writable = true;
    std::optional<qint64> freeBytes;
    UpdateApplier::Settings settings;
    std::shared_ptr<UpdateApplier> applier;
    std::unique_ptr<UpdateCheckService> service;
    QByteArray envelope;

    UpdateWorld() {
        QDir().mkpath(folder);
        writeFile(bundle, kOld, kExecutable);
        settings.cacheFolder = cache;
        settings.currentVersion = QStringLiteral("0.15.0");
        // The handler looks up envelope and served at each request, so offer() can fill them after
        // the server is set up. A path nobody registered is answered with 404.
        server.setHandler([this](const LoopbackHttpServer::Request& r) {
            if (r.path.startsWith("/api/updates/manifest")) return manifestAnswer(envelope);
            return served.value(r.path, manifestAnswer("missing", 404));
        });
    }
    ~UpdateWorld() {
        // A release that stayed up would otherwise outlive its test by several seconds and keep
        // running from the temporary folder.
        for (qint64 pid : started) ::kill(pid_t(pid), SIGKILL);
    }

    QMap<QByteArray, LoopbackHttpServer::Response> served;
    // Only the body and the content type of the given response are overwritten; its delays,
    // truncation or stall settings stay in force.
    void serve(const QString& path, const QByteArray& bytes, LoopbackHttpServer::Response r = {}) {
        r.body = bytes;
        r.contentType = "application/octet-stream";
        served[path.toUtf8()] = r;
    }

    // Puts the service over a real applier with the recording operations below. offer() calls it
    // when there is no service yet; a test that needs other service inputs calls it first and then
    // replaces the service, keeping the applier.
    void build() {
        UpdateApplier::Operations ops;
        ops.bundlePath = [this] { return bundle; };
        // Unlike a real exit this returns, so the applier's code runs on past it and the test can
        // look at the result.
        ops.exit = [this](int status) { exits << status; };
        // The started process does not depend on the local QProcess and lives on after it. A
        // failed start becomes a VarnelError with Qt's text, and only a pid that was really
        // obtained is recorded for the destructor to kill.
        ops.startDetached = [this](const QString& program, const QStringList& arguments) -> qint64 {
            qint64 pid = 0;
            QProcess p;
            p.setProgram(program);
            p.setArguments(arguments);
            if (!p.startDetached(&pid)) throw VarnelError(p.errorString());
            started << pid;
            return pid;
        };
        ops.isProcessAlive = [this](qint64 pid) {
            ++aliveProbes;
            return UpdateApplier::isProcessAliveDefault(pid);
        };
        ops.isDirectoryWritable = [this](const QString& f) { return writable && UpdateApplier::isDirectoryWritableDefault(f); };
        ops.freeDiskBytes = [this](const QString& f) { return freeBytes ? freeBytes : UpdateApplier::freeDiskBytesDefault(f); };
        ops.releaseInstanceGuard = [this] { ++released; };
        ops.reacquireInstanceGuard = [this] { ++reacquired; };
        applier = std::make_shared<UpdateApplier>(settings, ops);
        UpdateCheckService::Inputs in;
        in.prefs = prefs;
        in.baseUrl = server.baseUrl();
        in.currentVersion = QStringLiteral("0.15.0");
        // Asked for at call time, not stored here, because offer() sets the public key anew and
        // may do so after the service was built.
        in.trustedKeys = [this] { return keys; };
        in.applier = applier;
        service = std::make_unique<UpdateCheckService>(std::move(in));
    }

    QList<QByteArray> keys;
    // Signs a manifest offering 0.16.0 with the artifact, serves the
    // release bytes and checks, so the service holds the offer.
    void offer(const QByteArray& release, Artifact a, LoopbackHttpServer::Response how = {}) {
        serve(a.path, release, how);
        const Json component = {{"os", "linux"},
                                {"arch", ""},
                                {"format", "appimage"},
                                {"filename", a.filename.toStdString()},
                                {"url", server.url(a.path).toStdString()},
                                {"version", "0.16.0"},
                                {"sha256", (a.sha256.isEmpty() ? sha(release) : a.sha256).toStdString()},
                                {"size_bytes", a.sizeBytes.value_or(release.size())}};
        // The signature covers exactly these bytes, so the envelope carries the same bytes in
        // base64. Serialising the JSON a second time could change them and break the signature.
        const QByteArray payload = QByteArray::fromStdString(Json({{"version", "0.16.0"}, {"components", {component}}}).dump());
        const SignedManifests signedSet = signManifests({"k"}, {{"m", Json(), "k", false, std::nullopt, payload}});
        keys = {signedSet.publicKeys["k"]};
        envelope = QByteArray::fromStdString(Json({{"signed_payload_b64", payload.toBase64().toStdString()},
                                                   {"signature_b64", signedSet.signatures["m"].toStdString()}})
                                                 .dump());
        // An existing service is kept, so inputs a test has set up itself survive, and a second
        // offer reaches the same service.
        if (!service) build();
        ASSERT_TRUE(awaitFuture(service->check(true), 20000).has_value());
        ASSERT_TRUE(service->canInstallInApp());
    }
    // The future carries no result: the outcome is read afterwards from the service's phase and
    // errorText(), from the recorded exits and from the files.
    void update() { awaitFuture(service->startUpdate(), 30000); }

    // The names beside the bundle and in the update cache, other than the bundle.
    QStringList leftovers() const {
        // Hidden files are listed too, so a temporary name starting with a dot is found as well. A
        // folder that does not exist lists as empty, which covers an update that stopped before
        // creating the cache.
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("Varnel.AppImage"));
        for (const QString& n : QDir(cache + QStringLiteral("/updates")).entryList(QDir::Files | QDir::Hidden)) {
            names << QStringLiteral("updates/") + n;
        }
        return names;
    }
};

TEST(UpdateApply, OutcomesOfOneUpdate) {
    struct Row {
        const char* name;
        QByteArray release;
        Artifact artifact;
        LoopbackHttpServer::Response how = {};
        int idleMs = 60000;
        std::optional<qint64> freeBytes = std::nullopt;
        // expected
        QByteArray bundleAfter;
        // No value means that the update must succeed; the row then expects the new bytes in the
        // bundle and one exit with code 0.
        std::optional<QString> error;  // exact, or a prefix when it ends in "…"
        QList<int> exits = {};
    };
    LoopbackHttpServer::Response truncated;
    truncated.truncateAfterBytes = 10;
    LoopbackHttpServer::Response stalled;
    stalled.stallAfterBytes = 10;
    // 3 MiB, so the update asks for 6291456 free bytes. With 6291455 it stops, although both
    // figures in the message round to 6 MB. The row that passes serves a script of about fifty
    // bytes, so the size in the manifest is not held against the body received.
    const qint64 size = 3145728;
    const std::vector<Row> rows = {
        {"a release that stays up; the digest in upper case", kStaying, {.sha256 = sha(kStaying).toUpper()}, {}, 60000,
         std::nullopt, kStaying, std::nullopt, {0}},
        {"a release that exits at once is rolled back", kExiting, {}, {}, 60000, std::nullopt, kOld,
         QStringLiteral("Новая версия не запустилась — автоматически восстановлена предыдущая")},
        {"a digest mismatch", kStaying, {.sha256 = sha("other")}, {}, 60000, std::nullopt, kOld,
         QStringLiteral("UpdateApplyException: SHA256 mismatch: ожидали ") + sha("other") + QStringLiteral(", получили ") +
             sha(kStaying)},
        {"a body cut short", kStaying, {}, truncated, 60000, std::nullopt, kOld,
         QStringLiteral("UpdateApplyException: Скачивание не удалось: …")},
        {"a body that stalls past the limit", kStaying, {}, stalled, 400, std::nullopt, kOld,
         QStringLiteral("UpdateApplyException: Скачивание не удалось: …")},
        {"a file name that leaves the folder", kStaying, {.filename = QStringLiteral("../x")}, {}, 60000, std::nullopt, kOld,
         QStringLiteral("UpdateApplyException: Недопустимое имя файла обновления: ../x")},
        {"free space exactly twice the size passes", kStaying, {.sizeBytes = size}, {}, 60000, 2 * size, kStaying,
         std::nullopt, {0}},
        {"one byte less stops before the download", kStaying, {.sizeBytes = size}, {}, 60000, 2 * size - 1, kOld,
         QStringLiteral("Недостаточно места на диске для обновления (нужно ~6 МБ, свободно 6 МБ)")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UpdateWorld w;
        // Must come before offer(), whose build() hands the settings to the applier. The 400 ms of
        // the stalled row let the idle limit strike quickly instead of after a minute.
        w.settings.idleTimeoutMs = row.idleMs;
        w.freeBytes = row.freeBytes;
        w.offer(row.release, row.artifact, row.how);
        w.update();
        EXPECT_EQ(readAll(w.bundle), row.bundleAfter);
        // A downloaded file does not come with the execute bit, so the swap has to provide it, and
        // a rollback must not lose it.
        EXPECT_TRUE(QFileInfo(w.bundle).isExecutable());
        EXPECT_EQ(w.leftovers(), QStringList()) << "no .old, .new, .partial, download or journal";
        EXPECT_EQ(w.exits, row.exits);
        // After a success the guard stays released, because the new version is now running and
        // needs it. After a failure this version goes on, so the service must be idle again and
        // say what went wrong.
        if (!row.error) {
            EXPECT_EQ(w.service->errorText(), std::nullopt);
            EXPECT_EQ(w.released, 1);
            EXPECT_EQ(w.reacquired, 0);
            continue;
        }
        EXPECT_EQ(w.service->phase(), UpdateApplyPhase::idle);
        ASSERT_TRUE(w.service->errorText().has_value());
        // Drops the final "…" and compares only the start; the text of the network error after it
        // is left open.
        if (row.error->endsWith(u'…')) {
            EXPECT_TRUE(w.service->errorText()->startsWith(row.error->chopped(1))) << w.service->errorText()->toStdString();
        } else {
            EXPECT_EQ(*w.service->errorText(), *row.error);
        }
    }
}

TEST(UpdateApply, ADyingReleaseIsSeenAtTheNextProbeAndTheGuardIsTakenBack) {
    UpdateWorld w;
    w.offer(kExiting, {});
    w.update();
    // A full 3 s watch takes eleven probes; a release that exits at once is
    // seen within the first few.
    EXPECT_LT(w.aliveProbes, 6);
    EXPECT_EQ(w.released, 1);
    // The one release is matched by one return: the old version keeps running after the rollback
    // and must hold the guard again. The empty list of exits below belongs to the same rule.
    EXPECT_EQ(w.reacquired, 1);
    EXPECT_EQ(w.service->phase(), UpdateApplyPhase::idle);
    EXPECT_TRUE(w.exits.isEmpty());
}

// A stand-in pkexec on PATH: runs "/bin/sh -c <command>" as this user and
// logs the command, or refuses with 126.
struct StandinPkexec {
    QTemporaryDir bin;
    QByteArray oldPath = qgetenv("PATH");
    explicit StandinPkexec(bool refuse) {
        const QString log = bin.filePath(QStringLiteral("commands.log"));
        // The refusal writes its reason to stderr, which the test later expects at the end of the
        // error text. The accepting script insists on the arguments /bin/sh and -c, then appends
        // the command to the log as one line before running it, so lines can be counted as
        // commands.
        const QByteArray body = refuse ? QByteArray("#!/bin/sh\necho 'Request dismissed' >&2\nexit 126\n")
                                       : "#!/bin/sh\n[ \"$1\" = /bin/sh ] && [ \"$2\" = -c ] || exit 127\nprintf '%s\\n' \"$3\" >> '" +
                                             QFile::encodeName(log) + "'\nexec /bin/sh -c \"$3\"\n";
        writeFile(bin.filePath(QStringLiteral("pkexec")), body, kExecutable);
        // Placed in front, so this pkexec is found before an installed one, while the old entries
        // stay for the tools that the commands call. The destructor restores PATH, as it is shared
        // by the whole test process.
        qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);
    }
    ~StandinPkexec() { qputenv("PATH", oldPath); }
    // If pkexec was never run there is no log, and readAll() yields the single entry "<missing>"
    // rather than an empty list.
    QStringList commands() const {
        return QString::fromUtf8(readAll(bin.filePath(QStringLiteral("commands.log")))).split(u'\n', Qt::SkipEmptyParts);
    }
};

TEST(UpdateApply, AnUnwritableFolderGoesThroughOneAdministratorCommand) {
    StandinPkexec pkexec(/*refuse=*/false);
    UpdateWorld w;
    w.writable = false;
    w.offer(kStaying, {});
    w.update();
    EXPECT_EQ(readAll(w.bundle), kStaying);
    EXPECT_EQ(w.exits, QList<int>{0});
    EXPECT_EQ(w.leftovers(), QStringList());
    const QStringList commands = pkexec.commands();
    ASSERT_EQ(commands.size(), 2) << commands.join(u'\n').toStdString();
    // The first command begins by clearing a .new left from before, the second does nothing but
    // remove .old. The expected text uses shellQuote() itself, whose quoting is checked against a
    // real shell in a test of its own.
    EXPECT_TRUE(commands[0].startsWith(QStringLiteral("rm -f ") + UpdateApplier::shellQuote(w.bundle + QStringLiteral(".new"))));
    EXPECT_EQ(commands[1], QStringLiteral("rm -f ") + UpdateApplier::shellQuote(w.bundle + QStringLiteral(".old")));
}

TEST(UpdateApply, ARefusedAdministratorPromptSwitchesTheInAppUpdateOff) {
    StandinPkexec pkexec(/*refuse=*/true);
    UpdateWorld w;
    w.writable = false;
    w.offer(kStaying, {});
    w.update();
    EXPECT_EQ(readAll(w.bundle), kOld);
    EXPECT_EQ(w.service->phase(), UpdateApplyPhase::idle);
    EXPECT_EQ(w.service->errorText(),
              QStringLiteral("UpdateApplyException: Установка отклонена или не удалась (нет прав администратора): Request dismissed"));
    // The refusal outlasts this update: it is stored in the preferences, and canInstallInApp(),
    // which offer() had just found true, now answers false.
    EXPECT_EQ(w.prefs->getBool(QStringLiteral("update_auto_download_enabled")), std::optional<bool>(false));
    EXPECT_FALSE(w.service->canInstallInApp());
    EXPECT_EQ(w.leftovers(), QStringList());
}

TEST(UpdateApply, ShellQuoteKeepsEveryCharacter) {
    for (const QString& text : {QStringLiteral("plain"), QStringLiteral("with blanks"), QStringLiteral("it's"),
                                QStringLiteral("$HOME `id` \\n \"x\""), QStringLiteral("''")}) {
        // A real shell has to hand the text back unchanged. printf repeats its format for each
        // further argument, so a text that fell apart at its blanks would show: "with blanks"
        // would come back as "withblanks".
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + UpdateApplier::shellQuote(text)});
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), text);
    }
}

}  // namespace

namespace {

// The update killed at a step and at a moment after it; then starts until
// the journal is settled. Whatever the moment, the bundle is whole, runs,
// and is the old or the new file; a release that dies is undone.
TEST(UpdateApplyKill, AKillAtAnyStepLeavesAWholeProgram) {
    // The release: a script that stays up (or dies), padded so the download
    // and the copies take a while.
    const QByteArray padding(4 * 1024 * 1024, '#');
    // The shell never gets to the padding: exec replaces it in one script and exit ends it in the
    // other. Both the old bundle and the dying release exit with 0, which the check below relies
    // on.
    const QByteArray staying = QByteArray("#!/bin/sh\nexec sleep 4\n") + padding;
    const QByteArray dying = QByteArray("#!/bin/sh\nexit 0\n") + padding;
    struct Row {
        const char* step;
        int afterMs;
        bool releaseStays;
    };
    // The step is a word the child prints when it gets there, and the delay counts from the moment
    // the test has read it. A late kill may find the child already finished, which is a valid case
    // too.
    const std::vector<Row> rows = {
        {"download", 0, true},  {"download", 40, false}, {"swap", 0, true},    {"swap", 5, false},
        {"swap", 20, true},     {"health", 0, false},    {"health", 150, true}, {"health", 1500, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.step) + " +" + std::to_string(row.afterMs) + "ms" +
                     (row.releaseStays ? " staying" : " dying"));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a b's $x"));
        QDir().mkpath(folder);
        const QString bundle = folder + QStringLiteral("/Varnel.AppImage");
        const QString cache = dir.filePath(QStringLiteral("cache"));
        writeFile(bundle, kOld, kExecutable);
        const QByteArray release = row.releaseStays ? staying : dying;
        LoopbackHttpServer server;
        LoopbackHttpServer::Response r;
        r.body = release;
        r.contentType = "application/octet-stream";
        // At 256 KiB every 10 ms the 4 MiB take about 160 ms, so a kill 40 ms into the download
        // falls well before its end.
        r.trickleBytes = 256 * 1024;
        r.trickleIntervalMs = 10;
        server.serve("/r", r);

        QProcess child;
        // The update runs in a process of its own, so SIGKILL can stop it at an arbitrary point,
        // without destructors or cleanup, and leave the test alive to inspect the files.
        child.start(buildPath(VARNEL_UPDATE_APPLY_CHILD),
                    {QStringLiteral("update"), bundle, cache, server.url(QStringLiteral("/r")), sha(release)});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray said;
        // Also ends when the child stops by itself, so a child that fails before reaching the step
        // does not hold the test for the full 30 s.
        ASSERT_TRUE(pumpUntil([&] {
            said += child.readAllStandardOutput();
            return said.contains(row.step) || child.state() == QProcess::NotRunning;
        }, 30000));
        // The condition is never true, so this is a plain delay that keeps handling events; its
        // result is of no interest.
        if (row.afterMs > 0) pumpUntil([] { return false; }, row.afterMs);
        const qint64 pid = child.processId();
        // The pid has to be above 0, since kill() with 0 would signal the whole process group,
        // this test included.
        if (child.state() == QProcess::Running && pid > 0) ::kill(pid_t(pid), SIGKILL);
        child.waitForFinished(10000);
        said += child.readAllStandardOutput();
        SCOPED_TRACE(said.toStdString());

        // Compares the whole content, so a half-written bundle matches neither version, and then
        // starts the file to prove that it can be executed. It runs once right after the kill and
        // once after the recovery.
        const auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            const QByteArray now = readAll(bundle);
            EXPECT_TRUE(now == kOld || now == release) << "the bundle is neither version";
            EXPECT_TRUE(QFileInfo(bundle).isExecutable());
            QProcess run;
            run.start(bundle, {});
            ASSERT_TRUE(run.waitForStarted(10000));
            // The staying release would sleep for 4 s, so a successful start is enough and it is
            // killed. The other two end by themselves and must return 0.
            if (now == staying) {
                run.kill();
            } else {
                ASSERT_TRUE(run.waitForFinished(10000));
                EXPECT_EQ(run.exitCode(), 0);
            }
            run.waitForFinished(10000);
        };
        check("after the kill");
        // The starts that follow, until one leaves nothing to do. A dying
        // release never commits.
        QStringList outcomes;
        for (int i = 0; i < 3; ++i) {
            QProcess start;
            start.start(buildPath(VARNEL_UPDATE_APPLY_CHILD),
                        {QStringLiteral("start"), bundle, cache, QString::number(int(row.releaseStays))});
            ASSERT_TRUE(start.waitForFinished(30000));
            const QString outcome = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
            outcomes << outcome;
            // "tried" ends the loop only for a release that stays up. With a dying one a further
            // start has to undo it, so the outcomes "tried", "rolledBack" take two passes; three
            // is the limit.
            if (outcome == QLatin1String("none") || outcome == QLatin1String("cleaned") ||
                (outcome == QLatin1String("tried") && row.releaseStays) || outcome == QLatin1String("rolledBack")) {
                break;
            }
        }
        check("after the next start");
        SCOPED_TRACE(outcomes.join(u',').toStdString());
        // For a staying release either version is accepted, as an early kill may leave the old one
        // in place. A dying release must be gone in each case.
        if (!row.releaseStays) EXPECT_EQ(readAll(bundle), kOld) << "a dying release is undone";
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral("Varnel.AppImage"));
        EXPECT_EQ(left, QStringList());
        // Besides the bundle's folder only the journal is looked at; unlike in leftovers(), a
        // partial download in the cache is no failure here.
        EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("/updates/pending.json")));
    }
}

}  // namespace

#include "screens/home/FlatTextButton.h"
#include "screens/RuntimeUpdateDialog.h"
#include "screens/home/UpdateBanner.h"
#include "screens/kit/PrimaryPillButton.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// The banner over the real service while an update runs: a release whose
// answer waits, then one refused by the administrator prompt.
TEST(UpdateBannerPhases, ButtonsAndTextsFollowTheUpdate) {
    StandinPkexec pkexec(/*refuse=*/true);
    UpdateWorld w;
    w.writable = false;
    LoopbackHttpServer::Response slow;
    // Holding the answer back for 1.5 s keeps the service in the downloading phase long enough to
    // look at the banner.
    slow.headerDelayMs = 1500;
    // Together with the size of 0 in the manifest this leaves no source for a total, so the
    // progress bar gets the maximum 0, with which Qt shows a busy bar.
    slow.omitContentLength = true;
    w.offer(kStaying, {.sizeBytes = 0}, slow);
    // The world's unique_ptr stays the owner, so this shared_ptr has a deleter that does nothing.
    // The banner is declared after the world and is therefore destroyed before the service it
    // points to.
    UpdateBanner banner(std::shared_ptr<UpdateCheckService>(w.service.get(), [](UpdateCheckService*) {}));
    banner.setLocale(QLocale(QLocale::English));
    banner.rebuild();
    banner.show();
    // Asks whether the widget itself is hidden within its parent, whatever the state of the window
    // around it.
    const auto shown = [](QWidget* b) { return b->isVisibleTo(b->parentWidget()); };
    EXPECT_EQ(banner.title(), QStringLiteral("Update available: v0.16.0"));
    EXPECT_EQ(banner.status(), QStringLiteral("Current version: 0.15.0"));
    EXPECT_EQ(banner.primaryButton()->label(), QStringLiteral("Update"));
    EXPECT_TRUE(shown(banner.primaryButton()) && shown(banner.notNowButton()) && shown(banner.skipButton()));
    EXPECT_FALSE(shown(banner.restartButton()));

    // Not awaited yet, so the banner can be examined while the update runs; the future is kept to
    // wait for the refusal further down.
    QFuture<void> running = w.service->startUpdate();
    ASSERT_TRUE(pumpUntil([&] { return w.service->phase() == UpdateApplyPhase::downloading; }, 10000));
    EXPECT_EQ(banner.status(), QStringLiteral("Downloading..."));
    EXPECT_TRUE(shown(banner.progressBar()));
    EXPECT_EQ(banner.progressBar()->maximum(), 0) << "no size known: the bar runs without a value";
    for (QWidget* b : {static_cast<QWidget*>(banner.primaryButton()), static_cast<QWidget*>(banner.notNowButton()),
                       static_cast<QWidget*>(banner.skipButton()), static_cast<QWidget*>(banner.restartButton())}) {
        EXPECT_FALSE(shown(b)) << b->objectName().toStdString();
    }
    awaitFuture(running, 30000);
    EXPECT_TRUE(banner.errorLine().startsWith(
        QStringLiteral("Update failed: UpdateApplyException: Установка отклонена или не удалась")))
        << banner.errorLine().toStdString();
    EXPECT_FALSE(shown(banner.progressBar()));
    EXPECT_EQ(banner.primaryButton()->label(), QStringLiteral("Download")) << "the in-app update is off now";
    EXPECT_TRUE(shown(banner.primaryButton()));

    banner.setLocale(QLocale(QLocale::Russian));
    banner.rebuild();
    EXPECT_EQ(banner.title(), QStringLiteral("Доступно обновление: v0.16.0"));
    EXPECT_EQ(banner.primaryButton()->label(), QStringLiteral("Скачать"));
    EXPECT_EQ(banner.skipButton()->label(), QStringLiteral("Пропустить эту версию"));
}

// The banner's height slides over 400 ms of the UI clock: it closes on "Not
// now" and opens again at the next check, and a banner shown when it is made
// does not slide. The slot of the home column follows openChanged.
TEST(UpdateBannerPhases, HeightSlidesOver400MsOfTheClock) {
    UpdateWorld w;
    w.offer(kStaying, {});
    // Time for the slide moves only through advanceBy(), so the real time spent waiting for
    // layouts or checks does not count. Clock and world are declared before the column, which owns
    // the banner, and so outlive both.
    ManualUiClock clock;
    QWidget column;
    auto* box = new QVBoxLayout(&column);
    auto* banner = new UpdateBanner(std::shared_ptr<UpdateCheckService>(w.service.get(), [](UpdateCheckService*) {}),
                                    clock, &column);
    banner->setLocale(QLocale(QLocale::English));
    box->addWidget(banner);
    // The stretch takes up the spare height of the column, so the banner's height is its own and
    // not what the layout had left over.
    box->addStretch(1);
    column.resize(640, 600);
    column.show();
    // The layout has to give the banner its width first; the full height read below is the measure
    // for the rest of the test.
    ASSERT_TRUE(pumpUntil([&] { return banner->width() > 500; }, 5000));
    QCoreApplication::processEvents();
    const int full = banner->targetHeight();
    EXPECT_GT(full, 2 * UpdateBanner::kGap + banner->primaryButton()->height());
    EXPECT_EQ(banner->height(), full);
    EXPECT_FALSE(banner->isAnimating()) << "the first drawing does not slide";
    EXPECT_TRUE(banner->isOpen());

    QSignalSpy settled(banner, &UpdateBanner::settled);
    QSignalSpy open(banner, &UpdateBanner::openChanged);
    w.service->hideBanner();
    EXPECT_TRUE(banner->isAnimating());
    EXPECT_EQ(banner->targetHeight(), 0);
    clock.advanceBy(200);
    // Halfway through the 400 ms only a height strictly between the ends is required, so the test
    // does not depend on the curve of the slide.
    EXPECT_GT(banner->height(), 0);
    EXPECT_LT(banner->height(), full);
    EXPECT_TRUE(banner->isOpen()) << "still sliding away";
    EXPECT_EQ(banner->title(), QStringLiteral("Update available: v0.16.0")) << "the last picture goes with it";
    EXPECT_EQ(settled.count(), 0);
    clock.advanceBy(200);
    EXPECT_EQ(banner->height(), 0);
    EXPECT_FALSE(banner->isAnimating());
    EXPECT_EQ(settled.count(), 1);
    // When closing, openChanged(false) comes once, at the end of the slide. When opening,
    // openChanged(true) comes ahead of it, as the height has yet to grow.
    ASSERT_EQ(open.count(), 1);
    EXPECT_FALSE(open.at(0).at(0).toBool());

    ASSERT_TRUE(awaitFuture(w.service->check(true), 20000).has_value());
    ASSERT_GE(open.count(), 2);
    EXPECT_TRUE(open.last().at(0).toBool()) << "the slot shows before the card opens";
    EXPECT_EQ(banner->targetHeight(), full);
    // 100 ms and then 300 ms make up the 400 ms of the second slide, which brings the second
    // settled signal.
    clock.advanceBy(100);
    EXPECT_GT(banner->height(), 0);
    EXPECT_LT(banner->height(), full);
    clock.advanceBy(300);
    EXPECT_EQ(banner->height(), full);
    EXPECT_EQ(settled.count(), 2);
    EXPECT_FALSE(banner->isAnimating());
}

TEST(UpdateBannerPhases, NotesAreCutAfter200Characters) {
    const QString two = QString(200, u'n');
    struct Row {
        QString notes;
        QString shown;
    };
    // Outer blanks go before the count: the third row has 206 characters, 200 after trimming, and
    // is not cut. With 201 characters the first 200 stay and three dots follow. Notes of blanks
    // alone give an empty text.
    const std::vector<Row> rows = {
        {two, two},
        {two + u'x', two + QStringLiteral("...")},
        {QStringLiteral("  \n ") + two + QStringLiteral("  "), two},
        {QStringLiteral("   "), QString()},
    };
    for (const Row& row : rows) EXPECT_EQ(UpdateBanner::shortNotes(row.notes), row.shown);
}

// The runtime dialog's download size: one decimal below 1 MB, none above.
TEST(RuntimeUpdateDialogTexts, SizesBelowOneMegabyteKeepOneDecimal) {
    // 52429 bytes are just over 0.05 MB and round up to 0.1. 1048575 is still below the limit, so
    // it keeps its decimal as 1.0, while one byte more gives 1. 3670016 bytes are 3.5 MB and give
    // 4.
    const std::vector<std::pair<qint64, QString>> rows = {
        {524288, QStringLiteral("0.5")}, {52429, QStringLiteral("0.1")},  {1048575, QStringLiteral("1.0")},
        {1048576, QStringLiteral("1")},  {3145728, QStringLiteral("3")},  {3670016, QStringLiteral("4")},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(RuntimeUpdateDialog::sizeText(bytes), text) << bytes;
}

}  // namespace

#include "platform/NotificationPort.h"

namespace {

// Records the notifications it is asked to show.
class RecordingNotifications : public NotificationPort {
public:
    // Stores the title in front of the message, the reverse of the parameter order, and returns a
    // finished future so that a caller waiting for it is not held up.
    QFuture<void> show(const QString& message, const QString& title) override {
        shown << title + QStringLiteral(": ") + message;
        return readyFuture();
    }
    QStringList shown;
};

// The relaunch of a ready update: held back while a dictation runs and let
// go by the busy source's next change, at once with "Restart now"; the
// toast only with the main window hidden.
TEST(UpdateRelaunch, WaitsForTheDictationUnlessRestartedNow) {
    struct Row {
        const char* name;
        bool restartNow;
        bool windowVisible;
        QStringList toasts;
    };
    const std::vector<Row> rows = {
        {"automatic, window hidden", false, false, {QStringLiteral("Varnel: Обновлено до v0.16.0")}},
        {"restart now during the dictation, window shown", true, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UpdateWorld w;
        bool recording = true;
        std::function<void()> busyChanged;
        auto notifications = std::make_shared<RecordingNotifications>();
        // Run for the applier; the service it makes is replaced below by one with the busy and
        // notification inputs. offer() then finds a service and does not build another.
        w.build();
        UpdateCheckService::Inputs in;
        in.prefs = w.prefs;
        in.baseUrl = w.server.baseUrl();
        in.currentVersion = QStringLiteral("0.15.0");
        in.trustedKeys = [&w] { return w.keys; };
        in.applier = w.applier;
        in.dictationBusy = [&recording] { return recording; };
        in.runtimeUpdateBusy = [] { return false; };
        in.windowVisible = [&row] { return row.windowVisible; };
        in.notifications = notifications;
        in.notificationText = [](const QString& v) { return QStringLiteral("Обновлено до v") + v; };
        // Keeps the listener, so the test decides when a busy change is reported; the flag and the
        // report are separate on purpose of the next steps.
        in.subscribeBusyChanges = [&busyChanged](std::function<void()> listener) { busyChanged = std::move(listener); };
        w.service = std::make_unique<UpdateCheckService>(std::move(in));
        w.offer(kStaying, {});
        w.update();
        EXPECT_EQ(w.service->phase(), UpdateApplyPhase::ready);
        EXPECT_TRUE(w.started.isEmpty()) << "no relaunch while recording";
        ASSERT_TRUE(busyChanged);
        // The report alone must not start the new version: dictationBusy still answers true, so
        // the update goes on waiting.
        busyChanged();  // still recording: nothing
        EXPECT_TRUE(w.started.isEmpty());
        if (row.restartNow) {
            // The recording flag is still true here, so only the explicit request can have started
            // the relaunch.
            awaitFuture(w.service->restartNow(), 30000);
        } else {
            recording = false;
            busyChanged();
            // The relaunch goes on after busyChanged() has returned, so its exit has to be waited
            // for.
            ASSERT_TRUE(pumpUntil([&] { return !w.exits.isEmpty(); }, 30000));
        }
        // The recorded exit returns, so the service still finishes its relaunch; waiting for that
        // makes the counts below final.
        ASSERT_TRUE(pumpUntil([&] { return !w.service->isRelaunching(); }, 30000));
        EXPECT_EQ(w.started.size(), 1);
        EXPECT_EQ(w.exits, QList<int>{0});
        EXPECT_EQ(notifications->shown, row.toasts);
    }
}

}  // namespace
