// Moving a real data folder (50 records, the default terms, both sensitive
// settings) between keys: enable, change and disable one after another, each
// checked by an independent reader; the refusals and failures that must
// leave the marker and the fatal state as they say; a record saved during a
// move; and no secret anywhere on disk or in the log.
#include "storage/security/SecuredDataFolder.h"
#include "storage/security/SecurityTestSupport.h"

#include "storage/security/KeyDerivation.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

QString source() { return test::sourceDir(); }

// Every record, term and sensitive setting opens under the key source.
void expectOpensEverything(const OpenedFolder& f, int records = kRecordCount) {
    // A failed ASSERT leaves this helper only, not the test that called it. The reader must have
    // run to its end before its output means anything.
    ASSERT_EQ(f.exitCode, 0) << f.error.toStdString();
    const QJsonArray rows = f.data.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), records);
    // Only the prepared records have a known text, so a caller that expects more checks the extra
    // ones itself. Rows count from 0 and recordText from 1: row 0 holds recordText(1).
    for (int i = 0; i < kRecordCount && i < records; ++i) {
        EXPECT_EQ(rows[i].toObject().value(QStringLiteral("text")).toString(), recordText(i + 1)) << "row " << i + 1;
    }
    const QJsonArray terms = f.data.value(QStringLiteral("terms")).toArray();
    EXPECT_EQ(terms.size(), TermDictionary::defaultTerms().size());
    for (const QJsonValue& t : terms) {
        EXPECT_EQ(t.toObject().value(QStringLiteral("encrypted")).toInt(), 1);
        // The reader gives null for a value it can't open, so a string here means that the term
        // did open.
        EXPECT_TRUE(t.toObject().value(QStringLiteral("pattern")).isString()) << "a term does not open";
    }
    const QJsonObject prefs = f.data.value(QStringLiteral("prefs")).toObject();
    EXPECT_EQ(prefs.value(QStringLiteral("llm_model_path")).toString(), kModelPath);
    EXPECT_EQ(prefs.value(QStringLiteral("llm_model_name")).toString(), kModelName);
}

// Nothing opens under the key source.
void expectOpensNothing(const OpenedFolder& f) {
    // The reader must succeed even though no value opens. Otherwise a reader that stopped early
    // would look the same as a key that opens nothing.
    ASSERT_EQ(f.exitCode, 0) << f.error.toStdString();
    for (const QJsonValue& r : f.data.value(QStringLiteral("rows")).toArray()) {
        // A missing field is undefined and not null in Qt's JSON, so a row without this field
        // fails the check too. The callers run expectOpensEverything on the same database first,
        // which settles that there are rows to look at.
        EXPECT_TRUE(r.toObject().value(QStringLiteral("text")).isNull());
    }
    for (const QJsonValue& t : f.data.value(QStringLiteral("terms")).toArray()) {
        EXPECT_TRUE(t.toObject().value(QStringLiteral("pattern")).isNull());
    }
    for (const QJsonValue& v : f.data.value(QStringLiteral("prefs")).toObject()) EXPECT_TRUE(v.isNull());
}

std::vector<std::string> auditTypes(const SecurityAuditLog& log) {
    std::vector<std::string> types;
    // Keeps the order of the log and its repeats.
    for (const Json& e : auditEvents(log)) types.push_back(e["type"].get<std::string>());
    return types;
}

// Every file under the folder, as bytes.
QByteArray everyFileUnder(const QString& root) {
    QByteArray all;
    // Hidden and System are needed because the key and configuration files have names that begin
    // with a dot, and those are the likeliest places for a secret to show.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    return all;
}

class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sandbox member exists by now, so the folder is created inside it. Opening loads the
        // machine key, and filling then seals the data under it.
        folder = std::make_unique<SecuredDataFolder>();
        folder->open();
        folder->fill();
        // Kept aside because disabling a password puts a different machine key in the keyring
        // item. The copy lets a test show later that the original key no longer opens anything.
        machineKeyCopy = sandbox.path("old-machine-key");
        ASSERT_TRUE(QFile::copy(folder->machineKeyItem(), machineKeyCopy));
    }
    OpenedFolder underMachineKey(const QString& item) {
        // The reader works from the files alone, so settings still held in memory have to be
        // written out before it starts.
        folder->store->flush();
        return openIndependently(source(), folder->dbPath(), item);
    }
    OpenedFolder underPassword(const QString& config, const QString& password) {
        folder->store->flush();
        return openIndependently(source(), folder->dbPath(), config, password);
    }

    UserDirsSandbox sandbox;
    std::unique_ptr<SecuredDataFolder> folder;
    QString machineKeyCopy;
};

TEST_F(MigrationTest, EnableChangeAndDisableEachLeaveEveryValueUnderTheNewKeyOnly) {
    // The starting point: the reader opens everything under the machine key, so when it opens
    // nothing under that key later, the move is the reason.
    expectOpensEverything(underMachineKey(machineKeyCopy));
    auto& f = *folder;
    LogCapture log;

    // Enable: machine key → first password.
    EXPECT_EQ(awaitFuture(f.migration->enable(kFirstPassword), 120000), SetupResult::success());
    EXPECT_EQ(f.masterPassword->state(), MasterPasswordState::unlocked);
    EXPECT_EQ(f.migration->fatalState(), MigrationFatalState::none);
    EXPECT_FALSE(f.marker->exists());
    EXPECT_FALSE(QFile::exists(f.masterPassword->pendingConfigPath()));
    EXPECT_TRUE(f.encryption->isExternalKey());
    // The service must seal with the very key derived from the password, or new records would not
    // open after the next unlock.
    EXPECT_EQ(f.encryption->requireKey(), *f.masterPassword->derivedKey());
    const QString firstConfig = sandbox.path("first-config.json");
    // The change below replaces the configuration, and disabling removes it. The copy keeps what
    // is needed to derive the first key again.
    ASSERT_TRUE(QFile::copy(f.masterPassword->configPath(), firstConfig));
    expectOpensEverything(underPassword(firstConfig, kFirstPassword));
    expectOpensNothing(underMachineKey(machineKeyCopy));
    // The totals match the prepared data: both sensitive settings, all fifty records and the whole
    // term list, with nothing passed over.
    EXPECT_TRUE(log.has(QStringLiteral("[MasterPwdMigration] re-encrypt staged total: prefs(m=2,s=0) history(m=50,s=0) term(m=31,s=0)")))
        << log.text().toStdString();
    // The reader refuses a wrong password with exit code 1. An exit code of 0 with null values
    // therefore means a right password whose key no longer opens the data.
    EXPECT_EQ(underPassword(firstConfig, kSecondPassword).exitCode, 1) << "the reader checks the password itself";

    // Change: first → second password.
    EXPECT_EQ(awaitFuture(f.migration->changePassword(kSecondPassword, kFirstPassword), 120000), UnlockResult::success());
    EXPECT_EQ(f.masterPassword->state(), MasterPasswordState::unlocked);
    EXPECT_FALSE(f.marker->exists());
    EXPECT_EQ(f.migration->fatalState(), MigrationFatalState::none);
    expectOpensEverything(underPassword(f.masterPassword->configPath(), kSecondPassword));
    // The first password still fits its own saved configuration, so the reader runs through, but
    // the key derived from it opens none of the moved values.
    expectOpensNothing(underPassword(firstConfig, kFirstPassword));

    // Disable: second password → a new machine key, stored in the keyring.
    EXPECT_EQ(awaitFuture(f.migration->disable(kSecondPassword), 120000), UnlockResult::success());
    EXPECT_EQ(f.masterPassword->state(), MasterPasswordState::disabled);
    EXPECT_FALSE(QFile::exists(f.masterPassword->configPath()));
    EXPECT_FALSE(f.marker->exists());
    // The service is back on a key of its own, one that the next start can find without a
    // password.
    EXPECT_FALSE(f.encryption->isExternalKey());
    EXPECT_NE(readTextFile(f.machineKeyItem()), readTextFile(machineKeyCopy)) << "the old machine key is not reused";
    expectOpensEverything(underMachineKey(f.machineKeyItem()));
    // Both former keys are tried, the original machine key here and the first password's key
    // below, to show that no value was left behind by either move.
    expectOpensNothing(underMachineKey(machineKeyCopy));
    expectOpensNothing(underPassword(firstConfig, kFirstPassword));

    const std::vector<std::string> types = auditTypes(*f.audit);
    // Only checks that each type occurs; their order and number are left open.
    for (const char* expected : {"masterPasswordSetup", "masterPasswordUnlock", "masterPasswordChanged", "masterPasswordDisabled"}) {
        EXPECT_NE(std::find(types.begin(), types.end(), expected), types.end()) << expected;
    }
    EXPECT_TRUE(auditEventsNamed(*f.audit, "migrationFailed").empty());
}

TEST_F(MigrationTest, RefusedRequestsWriteNoMarkerAndReportNoFatalFailure) {
    auto& f = *folder;
    // Seven characters, one below the minimum of eight.
    EXPECT_EQ(awaitFuture(f.migration->enable(QStringLiteral("seven7!"))), SetupResult::weakPassword(QStringLiteral("Минимум 8 символов")));
    EXPECT_FALSE(f.marker->exists());
    ASSERT_EQ(awaitFuture(f.migration->enable(kFirstPassword), 120000), SetupResult::success());
    // Taken after the password is set, so that each refusal below can be shown to leave the
    // configuration unchanged to the byte.
    const QByteArray config = readTextFile(f.masterPassword->configPath()).toUtf8();

    struct Case {
        const char* name;
        // A function and not a future: each request starts in its own pass of the loop, after the
        // state of the previous one was checked. Futures in the table would all start together.
        std::function<QFuture<UnlockResult>()> call;
        UnlockResult expected;
        const char* scenario;
    };
    const Case cases[] = {
        {"change, wrong current", [&f] { return f.migration->changePassword(kSecondPassword, QStringLiteral("not the password")); },
         UnlockResult::wrongPassword(), "changePassword"},
        {"change, weak new", [&f] { return f.migration->changePassword(QStringLiteral("1234567"), kFirstPassword); },
         UnlockResult::error(QStringLiteral("weak password: Минимум 8 символов")), "changePassword"},
        {"disable, wrong current", [&f] { return f.migration->disable(QStringLiteral("not the password")); },
         UnlockResult::wrongPassword(), "disable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The audit log grows over the loop, so each case is measured against the count just
        // before it.
        const size_t before = auditEventsNamed(*f.audit, "migrationFailed").size();
        EXPECT_EQ(awaitFuture(c.call(), 120000), c.expected);
        EXPECT_FALSE(f.marker->exists());
        EXPECT_FALSE(QFile::exists(f.masterPassword->pendingConfigPath()));
        EXPECT_EQ(f.migration->fatalState(), MigrationFatalState::none);
        EXPECT_EQ(readTextFile(f.masterPassword->configPath()).toUtf8(), config);
        const auto failed = auditEventsNamed(*f.audit, "migrationFailed");
        ASSERT_EQ(failed.size(), before + 1);
        EXPECT_EQ(failed.back()["severity"], "warning");
        // A refusal comes before any value is moved, so it is only a warning. The failure in the
        // middle of a move, tested further down, is critical and fatal.
        EXPECT_EQ(failed.back()["details"]["fatal"], false);
        EXPECT_EQ(failed.back()["details"]["scenario"], c.scenario);
    }
    // After all three refusals the first password still opens everything.
    expectOpensEverything(underPassword(f.masterPassword->configPath(), kFirstPassword));
}

TEST(MigrationStateTest, EnableBeforeAnyKeyIsLoadedRaisesAndWritesNoMarker) {
    // Doesn't use the fixture, whose SetUp opens the folder and so loads a key. Here only the
    // password service is started.
    UserDirsSandbox sandbox;
    SecuredDataFolder f;
    awaitFuture(f.masterPassword->init());
    try {
        awaitFuture(f.migration->enable(kFirstPassword));
        FAIL() << "enable without a key must raise";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("EncryptionService must be initialized first"));
    }
    EXPECT_FALSE(f.marker->exists());
    // The exception must come before the first write, or the next start would find a password
    // configuration that no data belongs to.
    EXPECT_FALSE(QFile::exists(f.masterPassword->configPath()));
}

// A history store whose every write fails (a trigger refuses updates): the
// change stops after the settings moved.
TEST_F(MigrationTest, AHistoryStoreThatFailsInAChangeLeavesTheMarkerAtPrefsAndAFatalState) {
    auto& f = *folder;
    ASSERT_EQ(awaitFuture(f.migration->enable(kFirstPassword), 120000), SetupResult::success());
    const QByteArray config = readTextFile(f.masterPassword->configPath()).toUtf8();
    QProcess sqlite;
    // Set after the password is enabled, since that move has to update the same rows. The trigger
    // refuses updates only, so the rows can still be read and the failure comes when they are
    // written back.
    sqlite.start(QStringLiteral("sqlite3"), {f.dbPath(), QStringLiteral(
        "CREATE TRIGGER refuse BEFORE UPDATE ON transcriptions BEGIN SELECT RAISE(ABORT, 'refused by test'); END;")});
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    ASSERT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();

    const UnlockResult result = awaitFuture(f.migration->changePassword(kSecondPassword, kFirstPassword), 120000);
    EXPECT_EQ(result.kind, UnlockResult::Kind::error);
    // Only the start is compared, because the rest carries the text of the underlying error.
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("re-encrypt failed: "))) << result.message.toStdString();
    ASSERT_TRUE(f.marker->exists());
    // The marker names the last stage that was finished: the settings are moved, the history is
    // not.
    EXPECT_EQ(f.marker->checkStale()->stage, QStringLiteral("prefs"));
    // The settings are now under the new key while the records are still under the old one, so no
    // single key opens everything until the move is finished.
    EXPECT_EQ(f.migration->fatalState(), MigrationFatalState::encryptionInconsistent);
    EXPECT_EQ(readTextFile(f.masterPassword->configPath()).toUtf8(), config) << "the current password stays in force";
    EXPECT_TRUE(QFile::exists(f.masterPassword->pendingConfigPath())) << "what finds the new key stays for a resume";
    const auto failed = auditEventsNamed(*f.audit, "migrationFailed");
    // Exactly one entry: the successful enable above left none.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["severity"], "critical");
    EXPECT_EQ(failed[0]["details"]["fatal"], true);
    EXPECT_EQ(failed[0]["details"]["result"], "error");

    // With the store mended, the move is finished from where it stopped.
    sqlite.start(QStringLiteral("sqlite3"), {f.dbPath(), QStringLiteral("DROP TRIGGER refuse;")});
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    // Resuming needs both passwords, since the data is split between their keys. A wrong current
    // one is refused before anything moves.
    EXPECT_EQ(awaitFuture(f.migration->resume(kSecondPassword, QStringLiteral("wrong current")), 120000), UnlockResult::wrongPassword());
    EXPECT_TRUE(f.marker->exists()) << "a wrong password changes nothing";
    EXPECT_EQ(awaitFuture(f.migration->resume(kSecondPassword, kFirstPassword), 120000), UnlockResult::success());
    EXPECT_FALSE(f.marker->exists());
    // Finishing the move also lifts the fatal state, so no restart is needed.
    EXPECT_EQ(f.migration->fatalState(), MigrationFatalState::none);
    expectOpensEverything(underPassword(f.masterPassword->configPath(), kSecondPassword));
}

TEST_F(MigrationTest, ARecordSavedWhileTheDataMovesIsReadableUnderTheNewKey) {
    auto& f = *folder;
    // Saved after the history pass has read its rows, sealed under the old
    // key that is still current then.
    f.marker->setStageWrittenHookForTesting([&f](const QString& stage) {
        // The hook is called for every stage that gets written; the record is saved once, after
        // the history stage.
        if (stage != QLatin1String("history")) return;
        TranscriptionRecord r;
        r.text = QStringLiteral("saved during the move");
        r.createdAt = LocalDateTime::now();
        r.durationSeconds = 1;
        f.history->insert(r);
    });
    ASSERT_EQ(awaitFuture(f.migration->enable(kFirstPassword), 120000), SetupResult::success());
    const OpenedFolder opened = underPassword(f.masterPassword->configPath(), kFirstPassword);
    // 51 rows are expected. The helper compares the text of the first 50, and the added one is
    // checked below.
    expectOpensEverything(opened, kRecordCount + 1);
    const QJsonArray rows = opened.data.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), kRecordCount + 1);
    // The new record went in under the old key, after the pass over the history. That it opens
    // here shows that the move picks up late rows before it ends.
    EXPECT_EQ(rows.last().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("saved during the move"));
}

TEST_F(MigrationTest, NoPasswordOrKeyReachesAFileOrTheLog) {
    auto& f = *folder;
    LogCapture log;
    // Holds Cyrillic letters as well, so the search also covers a password that takes several
    // bytes a letter in UTF-8.
    const QString password = QStringLiteral("known-secret-Пароль-42");
    const QString second = QStringLiteral("second-known-secret-99");
    QList<QByteArray> keys;
    ASSERT_EQ(awaitFuture(f.migration->enable(password), 120000), SetupResult::success());
    // Taken while this password is in force; the change below replaces the derived key.
    keys << *f.masterPassword->derivedKey();
    // A second service over the same files, so that the log of a plain unlock is searched along
    // with those of the moves.
    auto later = std::make_shared<MasterPasswordService>(f.audit);  // a later run unlocks
    awaitFuture(later->init());
    ASSERT_EQ(awaitFuture(later->unlock(password), 60000), UnlockResult::success());
    ASSERT_EQ(awaitFuture(f.migration->changePassword(second, password), 120000), UnlockResult::success());
    keys << *f.masterPassword->derivedKey();
    ASSERT_EQ(awaitFuture(f.migration->disable(second), 120000), UnlockResult::success());
    // Writes out the settings, so the search covers their final content.
    f.store->flush();

    // The derivation runs in this process (a worker thread): its arguments
    // and environment are what a derivation could have leaked into.
    const QByteArray disk = everyFileUnder(sandbox.root()) + readTextFile(QStringLiteral("/proc/self/cmdline")).toUtf8() +
                            readTextFile(QStringLiteral("/proc/self/environ")).toUtf8();
    const QByteArray logText = log.text().toUtf8();
    for (const QString& secret : {password, second}) {
        EXPECT_FALSE(disk.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(logText.contains(secret.toUtf8())) << secret.toStdString();
    }
    // Only the two keys derived from passwords are looked for. The machine key is stored in the
    // keyring item by design, and the fixture keeps a copy of it.
    for (const QByteArray& key : keys) {
        ASSERT_EQ(key.size(), 32);
        // The raw bytes and the two usual written forms, since a key in a log or a JSON file would
        // hardly appear as raw bytes.
        for (const QByteArray& form : {key, key.toHex(), key.toBase64()}) {
            EXPECT_FALSE(disk.contains(form)) << "a master key on disk";
            EXPECT_FALSE(logText.contains(form)) << "a master key in the log";
        }
    }
}

// ---------------------------------------------------------------- crashes

// Copies every file of one sandbox into another (same layout).
void copyTree(const QString& from, const QString& to) {
    // Walks files only: folders are made as files need them, and empty ones are left out.
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Both roots are given without a trailing slash, so the rest keeps its leading one: with
        // the root /a, the file /a/keys/x becomes /keys/x under the target.
        const QString target = to + path.mid(from.size());
        // QFile::copy doesn't create folders, so the target's folder has to exist first.
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(path, target);
        // Keeps the owner-only mode of the key files, so the child programs find them as they were
        // left.
        QFile::setPermissions(target, QFile(path).permissions());
    }
}

// killed tells a death by signal from a normal end, and exitCode has a meaning only in the second
// case. The defaults describe a child that never ran.
struct ChildRun {
    bool killed = false;
    int exitCode = -1;
    QStringList lines;
};

ChildRun runChild(const QStringList& args) {
    QProcess child;
    // Error output goes straight to the test's own, and only standard output is collected, because
    // its lines are compared word for word.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child inherits this process's environment, which is how it finds the sandbox folders and
    // the lowered iteration count.
    child.start(buildPath(VARNEL_MASTER_PASSWORD_CHILD), args);
    EXPECT_TRUE(child.waitForStarted(10000)) << "the child program is not built";
    EXPECT_TRUE(child.waitForFinished(180000));
    ChildRun run;
    // Qt reports an end by any signal as CrashExit, and the child's own SIGKILL is one.
    run.killed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

// Two prepared folders, made once: the data under the machine key, and the
// same data moved to the first password. The children and the independent
// reader derive at the lowest count a configuration may name: these cases
// check what a kill leaves and how it is finished (each derives a key several
// times over 21 kills), not the cost, which the key derivation's own tests
// check at 600000.
class MigrationCrashTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before the first child runs, so both templates and all later children derive their
        // keys at the same count.
        qputenv("VARNEL_TEST_KDF_ITERATIONS", QByteArray::number(KeyDerivation::kMinimumIterations));
        machineTemplate = new QTemporaryDir();
        passwordTemplate = new QTemporaryDir();
        {
            UserDirsSandbox sandbox;
            ASSERT_EQ(runChild({QStringLiteral("fill")}).exitCode, 0);
            // Has to be copied before the next child runs, because that one moves the data in this
            // same sandbox to the first password.
            copyTree(sandbox.root(), machineTemplate->path());
            ASSERT_EQ(runChild({QStringLiteral("enable")}).exitCode, 0);
            copyTree(sandbox.root(), passwordTemplate->path());
        }
    }
    static void TearDownTestSuite() {
        // Deleting the object also removes its folder from the disk.
        delete machineTemplate;
        delete passwordTemplate;
        // Otherwise the lowered count would reach children started by later tests in this process.
        qunsetenv("VARNEL_TEST_KDF_ITERATIONS");
    }
    // Shared by the suite and only copied from, so no case sees what another one did.
    static QTemporaryDir* machineTemplate;
    static QTemporaryDir* passwordTemplate;
};
// Null until the suite is set up; deleting a null pointer does nothing, so the teardown also copes
// with a set-up that stopped early.
QTemporaryDir* MigrationCrashTest::machineTemplate = nullptr;
QTemporaryDir* MigrationCrashTest::passwordTemplate = nullptr;

TEST_F(MigrationCrashTest, AKillAfterAnyStageIsFinishedByResumeOrAtTheNextStartWithEveryValueUnderTheNewKey) {
    // A kill after one of these stages leaves a move that resume() has to finish with the
    // passwords.
    const QStringList partialStages{QStringLiteral("start"), QStringLiteral("prefs"), QStringLiteral("history"),
                                    QStringLiteral("terms"), QStringLiteral("encryptionSwitched")};
    // After these two the new state is already in force, so the next start only clears up and asks
    // for no password. Three scenarios with seven stages each give the 21 kills.
    const QStringList stages = partialStages + QStringList{QStringLiteral("configWritten"), QStringLiteral("done")};
    for (const QString& scenario : {QStringLiteral("setup"), QStringLiteral("change"), QStringLiteral("disable")}) {
        for (const QString& stage : stages) {
            SCOPED_TRACE((scenario + u' ' + stage).toStdString());
            // A new sandbox for each case: it must be in place before the template is copied and
            // before the child inherits its folders.
            UserDirsSandbox sandbox;
            // Setting a password starts from data under the machine key; changing or disabling one
            // needs data that is already under the first password.
            copyTree((scenario == QLatin1String("setup") ? machineTemplate : passwordTemplate)->path(), sandbox.root());
            const ChildRun crashed = runChild({QStringLiteral("run"), scenario, stage});
            // A child that ends normally never wrote the stage asked for, and the rest of the case
            // would then check an unbroken move.
            ASSERT_TRUE(crashed.killed) << crashed.lines.join(u'\n').toStdString();

            const bool partial = partialStages.contains(stage);
            // A second process, so nothing held in memory by the killed one can help; it has only
            // the files to go by.
            const ChildRun next = runChild({QStringLiteral("resume"), scenario});
            ASSERT_FALSE(next.killed);
            ASSERT_GE(next.lines.size(), 1);
            if (partial) {
                EXPECT_EQ(next.lines[0], QStringLiteral("check partial ") + stage);
                // value(1) gives an empty text when the line is missing, so the check fails with a
                // message where an index out of range would stop the program.
                EXPECT_EQ(next.lines.value(1), QStringLiteral("resumed success"));
            } else {
                // The child prints the kind, a space and the stage. The stage is empty for a
                // finished move, hence the space at the end.
                EXPECT_EQ(next.lines[0], QStringLiteral("check staleFinalized "));
            }
            EXPECT_EQ(next.exitCode, 0);
            // The marker and, below, the pending configuration must be gone. A marker left behind
            // would make the following start take the move for unfinished.
            EXPECT_FALSE(QFile::exists(AppPaths::keysDir() + QStringLiteral("/.master_password_migration.json")));
            EXPECT_FALSE(QFile::exists(AppPaths::keysDir() + QStringLiteral("/.master_password.pending.json")));
            const QString db = AppPaths::dataDir() + QStringLiteral("/transcriptions.db");
            const QString config = AppPaths::keysDir() + QStringLiteral("/.master_password.json");
            if (scenario == QLatin1String("disable")) {
                EXPECT_FALSE(QFile::exists(config));
                // Disabling leaves no password to open with, so the reader gets the new machine
                // key from the keyring item.
                expectOpensEverything(openIndependently(source(), db, FileKeyring().itemPath(EncryptionService::keyringAccount())));
            } else {
                expectOpensEverything(openIndependently(
                    source(), db, config, scenario == QLatin1String("setup") ? kFirstPassword : kSecondPassword));
            }
        }
    }
}

TEST_F(MigrationCrashTest, AResumeWithAWrongPasswordChangesNothing) {
    UserDirsSandbox sandbox;
    copyTree(passwordTemplate->path(), sandbox.root());
    // Stopped with the settings and the records moved but the terms not yet, so both keys are in
    // use and both passwords matter.
    ASSERT_TRUE(runChild({QStringLiteral("run"), QStringLiteral("change"), QStringLiteral("history")}).killed);
    // The files a resume could write to: the marker, the current and the pending configuration,
    // the keyring item, the database and the settings.
    const QStringList watched{AppPaths::keysDir() + QStringLiteral("/.master_password_migration.json"),
                              AppPaths::keysDir() + QStringLiteral("/.master_password.json"),
                              AppPaths::keysDir() + QStringLiteral("/.master_password.pending.json"),
                              FileKeyring().itemPath(EncryptionService::keyringAccount()),
                              AppPaths::dataDir() + QStringLiteral("/transcriptions.db"), PreferencesStore::defaultFilePath()};
    // Reads the files anew on each call, in a fixed order, so two results can be compared as a
    // whole.
    const auto contents = [&watched] {
        QStringList all;
        for (const QString& path : watched) all << readTextFile(path);
        return all;
    };
    // Taken before the services below are created, so anything they write on being built or
    // started would show as well.
    const QStringList before = contents();
    SecuredDataFolder f;
    awaitFuture(f.masterPassword->init());
    ASSERT_EQ(awaitFuture(f.migration->checkStaleMarker()).kind, MigrationCheckResult::Kind::partial);
    // Each password is tried wrong on its own, with the other one right, so neither check can hide
    // behind the other.
    EXPECT_EQ(awaitFuture(f.migration->resume(QStringLiteral("wrong new password"), kFirstPassword), 60000),
              UnlockResult::wrongPassword());
    EXPECT_EQ(awaitFuture(f.migration->resume(kSecondPassword, QStringLiteral("wrong current password")), 60000),
              UnlockResult::wrongPassword());
    EXPECT_TRUE(f.marker->exists());
    // A refused resume must not leave a key loaded, or new records could be sealed while the data
    // is still split between two keys.
    EXPECT_FALSE(f.encryption->hasKey());
    EXPECT_EQ(contents(), before);
}

}  // namespace
