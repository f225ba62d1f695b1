// The master password: its key derivation, checked against Python's own
// PBKDF2; the configuration file, its checks and its damaged forms; unlock
// and its failure count; and the migration marker.
#include "storage/security/SecurityTestSupport.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Json.h"
#include "storage/security/KeyDerivation.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/MigrationMarker.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// A function rather than a constant, because the damaged-file test builds a new sandbox in each
// round and has to ask for the path after that.
QString configPath() { return AppPaths::keysDir() + QStringLiteral("/.master_password.json"); }

// PBKDF2-HMAC-SHA-256 (600000, 32 bytes) of Python's hashlib, as hex; the
// password on standard input.
QString pythonPbkdf2(const QString& password, const QByteArray& salt) {
    // A failed start or a timeout is not reported here; it gives an empty or cut string, which
    // cannot equal the 64 hex digits of a 32-byte key, so the caller's comparison fails.
    QProcess p;
    // The salt travels as hex in sys.argv[1], the first argument after the script. The password
    // goes over standard input as raw UTF-8 bytes, so no locale decoding of arguments can alter
    // its Cyrillic letters before hashing.
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import hashlib,sys; pw=sys.stdin.buffer.read(); "
                                                  "print(hashlib.pbkdf2_hmac('sha256', pw, bytes.fromhex(sys.argv[1]), 600000, 32).hex())"),
             QString::fromLatin1(salt.toHex())});
    p.write(password.toUtf8());
    // The script's read() returns at end of input. Without closing the channel, Python would wait
    // for more bytes and the wait below would run into its 60 seconds.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// Blocks until the derivation is done. A salt left as nullopt is chosen by deriveMasterKey and
// handed back in the result, which is how the callers learn it.
DerivedMasterKey derive(const QString& password, std::optional<QByteArray> salt = std::nullopt,
                        std::optional<QByteArray> verificationSalt = std::nullopt) {
    return awaitFuture(KeyDerivation::deriveMasterKey(password, salt, verificationSalt), 60000);
}

// The data-moving step that setup asks for, as a future that is already finished: these tests have
// no stored data to move, so setup can go straight on.
QFuture<void> noMove(QByteArray) { return readyFuture(); }

// A service over the sandbox's keys folder with its own audit log, set up
// with the password.
std::shared_ptr<MasterPasswordService> setUpService(const QString& password, std::shared_ptr<SecurityAuditLog> audit) {
    // init comes before setup, so the service has looked for an existing configuration first. The
    // check on setup is an EXPECT because a fatal ASSERT cannot be used in a function that returns
    // a value; on failure the service is still returned and the test goes on.
    auto service = std::make_shared<MasterPasswordService>(audit);
    awaitFuture(service->init());
    EXPECT_EQ(awaitFuture(service->setup(password, &noMove), 60000), SetupResult::success());
    return service;
}

TEST(KeyDerivationTest, GivesPythonsPbkdf2KeyAndTheCheckHashAndNewSaltsGiveANewKey) {
    // Mixed letters on purpose: the 18 characters are 24 bytes in UTF-8, as each of the six
    // Cyrillic ones takes two. A derivation that used another encoding would not match Python,
    // which is fed the UTF-8 bytes.
    const QString password = QStringLiteral("пароль-password 8+");
    const QByteArray salt(32, '\x11'), verificationSalt(32, '\x22');
    const DerivedMasterKey first = derive(password, salt, verificationSalt);
    EXPECT_EQ(first.key.size(), 32);
    EXPECT_EQ(QString::fromLatin1(first.key.toHex()), pythonPbkdf2(password, salt));
    // The check hash is made from the derived key and the second salt, not from the password, so a
    // candidate key must be derived before it can be compared.
    EXPECT_EQ(first.verificationHash, KeyDerivation::checkHash(first.key, verificationSalt));
    EXPECT_EQ(first.salt, salt);
    EXPECT_EQ(first.verificationSalt, verificationSalt);

    // Unlocking depends on this: the key itself is not in the configuration file, so the same
    // password and salts must give the same key again.
    const DerivedMasterKey again = derive(password, salt, verificationSalt);
    EXPECT_EQ(again.key, first.key);
    EXPECT_EQ(again.verificationHash, first.verificationHash);

    const DerivedMasterKey fresh = derive(password);
    EXPECT_EQ(fresh.salt.size(), 32);
    EXPECT_EQ(fresh.verificationSalt.size(), 32);
    EXPECT_NE(fresh.salt, fresh.verificationSalt) << "each salt is drawn on its own";
    // The password is the same as in the first derivation, so the difference comes from the new
    // salt. Python, given that salt, must still agree.
    EXPECT_NE(fresh.key, first.key);
    EXPECT_EQ(QString::fromLatin1(fresh.key.toHex()), pythonPbkdf2(password, fresh.salt));
}

TEST(KeyDerivationTest, RunsInAWorkerWhileTheMainLoopKeepsTurning) {
    LogCapture log;
    QFuture<DerivedMasterKey> pending = KeyDerivation::deriveMasterKey(QStringLiteral("a long enough password"));
    // Looked at straight after the call: 600000 iterations take far longer than returning a
    // future, so a finished one here would mean the call had done the work itself.
    EXPECT_FALSE(pending.isFinished()) << "the derivation does not run on the calling thread";
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    // A QTimer fires only while its thread's event loop runs. More than 3 ticks at 5 ms, so at
    // least some 20 ms of turning, show that the loop was served during the derivation.
    ticker.start(5);
    waitForFinished(pending, 60000);
    EXPECT_GT(turns, 3);
    EXPECT_TRUE(log.has(QStringLiteral("[KeyDerivation] deriveMasterKey: iterations=600000, bits=256")));
    EXPECT_TRUE(log.has(QStringLiteral("мс (background isolate)")));
}

TEST(MasterPasswordConfigTest, IsWrittenOwnerOnlyInItsKeyOrderAndUnlocksWithTheRightPassword) {
    UserDirsSandbox sandbox;
    auto audit = std::make_shared<SecurityAuditLog>();
    auto service = setUpService(QStringLiteral("right password"), audit);
    EXPECT_EQ(service->state(), MasterPasswordState::unlocked);
    ASSERT_TRUE(QFile::exists(configPath()));
    EXPECT_EQ(fileMode(configPath()), 0600);
    // The pending file is a stage on the way to the real one; once setup has succeeded it must not
    // be left behind.
    EXPECT_FALSE(QFile::exists(service->pendingConfigPath()));
    const QString text = readTextFile(configPath());
    EXPECT_FALSE(text.contains(QLatin1Char('\n'))) << "written without indentation";
    // The parser has to keep the file's order for the key check below. One that sorted by name
    // would list iterations first and version last, whatever the file said.
    const OrderedJson doc = OrderedJson::parse(text.toStdString());
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "iterations", "salt", "verification_salt", "verification_hash"}));
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["iterations"], 600000);
    // Taken while the service is unlocked, for two uses: to show that the file holds the key in
    // neither base64 nor hex, and to compare with the key that the next service derives.
    const QByteArray key = *service->derivedKey();
    EXPECT_FALSE(text.contains(QString::fromLatin1(key.toBase64())));
    EXPECT_FALSE(text.contains(QString::fromLatin1(key.toHex())));

    // A fresh run: locked until the right password is given.
    auto next = std::make_shared<MasterPasswordService>(audit);
    // This service shares the audit log with the first but not its key. Whatever it knows of the
    // password comes from the file, so an equal key at the end proves that the stored salts are
    // enough.
    awaitFuture(next->init());
    EXPECT_EQ(next->state(), MasterPasswordState::locked);
    EXPECT_EQ(next->derivedKey(), std::nullopt);
    EXPECT_EQ(awaitFuture(next->unlock(QStringLiteral("right password")), 60000), UnlockResult::success());
    EXPECT_EQ(next->state(), MasterPasswordState::unlocked);
    EXPECT_EQ(*next->derivedKey(), key);
}

TEST(MasterPasswordConfigTest, ADamagedConfigurationMeansDisabledIsAuditedAndIsSetAsideBeforeANewOneIsWritten) {
    struct Case {
        const char* text;
        // Null means that just the start of the log line is checked, since the rest is the JSON
        // parser's own wording.
        const char* error;
    };
    // The three fields that the first two cases share. They are complete, so the version or the
    // iteration count is the one thing left to object to.
    const char* valid = R"("salt":"c2FsdA==","verification_salt":"dnNhbHQ=","verification_hash":"aGFzaA==")";
    // Named variables, not temporaries: the table below keeps bare pointers from constData(),
    // which stay valid only as long as these arrays live and are not changed.
    const QByteArray v2 = QByteArray(R"({"version":2,"iterations":600000,)") + valid + "}";
    // One below the lowest count shown to load: 9999 is refused here, while another test loads a
    // file with 10000.
    const QByteArray i9999 = QByteArray(R"({"version":1,"iterations":9999,)") + valid + "}";
    const Case cases[] = {
        {v2.constData(), "Unsupported config version: 2"},
        {i9999.constData(), "Invalid iterations: 9999"},
        {R"([1,2])", "config is not a map"},
        {R"({"version":1,"iterations":600000,"verification_salt":"dnNhbHQ=","verification_hash":"aGFzaA=="})",
         "Missing base64 field: salt"},
        {R"({"version":1,"iterations":600000,"salt":"c2FsdA==","verification_salt":"dnNhbHQ="})",
         "Missing base64 field: verification_hash"},
        {"not json at all", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new sandbox for each case, so that a set-aside file from one round is not counted in
        // the next.
        UserDirsSandbox sandbox;
        ASSERT_TRUE(writeFile(configPath(), c.text));
        auto audit = std::make_shared<SecurityAuditLog>();
        auto service = std::make_shared<MasterPasswordService>(audit);
        int notified = 0;
        // Connected before init, as the signal to be counted is sent while the damaged file is
        // being read. The count is compared before setup runs.
        QObject::connect(service.get(), &MasterPasswordService::changed, [&notified] { ++notified; });
        LogCapture log;
        awaitFuture(service->init());
        EXPECT_EQ(service->state(), MasterPasswordState::disabled);
        EXPECT_EQ(notified, 1);
        // For the first case this gives the prefix, then "Unsupported config version: 2", then the
        // disabled suffix; for the text that is not JSON, the prefix alone.
        const QString expected = c.error ? QStringLiteral("[MasterPassword] Ошибка чтения конфига: ") + QString::fromUtf8(c.error) +
                                               QStringLiteral(" — disabled")
                                         : QStringLiteral("[MasterPassword] Ошибка чтения конфига: ");
        EXPECT_TRUE(log.has(expected)) << log.text().toStdString();
        const auto damaged = auditEventsNamed(*audit, "masterPasswordConfigDamaged");
        // Fatal, because the next line reads the first element and an empty list would make that
        // undefined.
        ASSERT_EQ(damaged.size(), 1u);
        EXPECT_EQ(damaged[0]["severity"], "critical");

        // The only copy of its salts survives a new setup.
        EXPECT_EQ(awaitFuture(service->setup(QStringLiteral("new password"), &noMove), 60000), SetupResult::success());
        // The set-aside name begins with a dot, so QDir::Hidden is needed; without it entryList
        // would leave the file out and the count would be 0.
        const QStringList aside = QDir(AppPaths::keysDir()).entryList({QStringLiteral(".master_password.json.damaged-*")},
                                                                       QDir::Files | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        // The text must be unchanged, down to the damaged part, or the salts in it could not be
        // recovered by hand.
        EXPECT_EQ(readTextFile(AppPaths::keysDir() + u'/' + aside[0]), QString::fromUtf8(c.text));
        EXPECT_EQ(auditEventsNamed(*audit, "masterPasswordConfigSetAside").size(), 1u);
        EXPECT_NO_THROW(MasterPasswordConfig::parse(readTextFile(configPath()).toUtf8()));
    }
}

TEST(MasterPasswordConfigTest, ALowerStoredIterationCountLoadsAndUnlocksAt600000) {
    UserDirsSandbox sandbox;
    // Derived before the log is captured below, so the line with iterations=600000 checked at the
    // end can come only from unlock and not from this call.
    const DerivedMasterKey derived = derive(QStringLiteral("ten thousand"));
    MasterPasswordConfig config;
    // The file claims 10000 while its hash was made with 600000. Unlock therefore succeeds only if
    // the derivation ignores the stored count; using 10000 would give another key and a wrong
    // password.
    config.iterations = 10000;
    config.salt = derived.salt;
    config.verificationSalt = derived.verificationSalt;
    config.verificationHash = derived.verificationHash;
    ASSERT_TRUE(writeFile(configPath(), config.toJson()));
    // No audit log is given here: the service must load and unlock without one.
    auto service = std::make_shared<MasterPasswordService>(nullptr);
    LogCapture log;
    awaitFuture(service->init());
    EXPECT_EQ(service->state(), MasterPasswordState::locked);
    EXPECT_TRUE(log.has(QStringLiteral("[MasterPassword] Конфиг загружен, state=locked (iterations=10000)")));
    EXPECT_EQ(awaitFuture(service->unlock(QStringLiteral("ten thousand")), 60000), UnlockResult::success());
    EXPECT_TRUE(log.has(QStringLiteral("[KeyDerivation] deriveMasterKey: iterations=600000")));
    EXPECT_EQ(*service->derivedKey(), derived.key);
}

TEST(MasterPasswordUnlockTest, WrongPasswordsCountUpInTheAuditAndTheRightOneResetsTheCount) {
    UserDirsSandbox sandbox;
    auto audit = std::make_shared<SecurityAuditLog>();
    // The returned service is dropped at once. What remains is the configuration file and the
    // audit log, so the service made next starts locked.
    setUpService(QStringLiteral("the right one"), audit);
    auto service = std::make_shared<MasterPasswordService>(audit);
    awaitFuture(service->init());
    LogCapture log;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(awaitFuture(service->unlock(QStringLiteral("wrong ") + QString::number(attempt)), 60000),
                  UnlockResult::wrongPassword());
        EXPECT_TRUE(log.has(QStringLiteral("[MasterPassword] unlock: неверный пароль (попытка #") + QString::number(attempt) + u')'));
    }
    EXPECT_EQ(service->state(), MasterPasswordState::locked);
    std::vector<int> attempts;
    // The log also holds events from the setup above, so the failures are picked out by type;
    // their attempt numbers must run 1, 2, 3 in the order written.
    for (const Json& e : auditEvents(*audit)) {
        if (e["type"] == "masterPasswordUnlockFailed") {
            EXPECT_EQ(e["severity"], "warning");
            attempts.push_back(e["details"]["attempt"].get<int>());
        }
    }
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(awaitFuture(service->unlock(QStringLiteral("the right one")), 60000), UnlockResult::success());
    // The count goes back to 0 on success, and the success is the last event in the log, after the
    // three failures.
    EXPECT_EQ(service->failedUnlockCount(), 0);
    EXPECT_EQ(auditEvents(*audit).back()["type"], "masterPasswordUnlock");
}

TEST(MasterPasswordSetupTest, PasswordLengthAndStateAreCheckedBeforeAnythingIsDerived) {
    UserDirsSandbox sandbox;
    auto service = std::make_shared<MasterPasswordService>(nullptr);
    awaitFuture(service->init());
    LogCapture log;
    // Seven characters, one short of the limit; the eight of "12345678" pass below. No long
    // timeout is given, since a refusal should come without a derivation.
    EXPECT_EQ(awaitFuture(service->setup(QStringLiteral("1234567"), &noMove)),
              SetupResult::weakPassword(QStringLiteral("Минимум 8 символов")));
    // deriveMasterKey logs its iteration count under this tag, as the key derivation test checks,
    // so a log without the tag means that no derivation was started.
    EXPECT_FALSE(log.has(QStringLiteral("[KeyDerivation]")));
    EXPECT_EQ(awaitFuture(service->setup(QStringLiteral("12345678"), &noMove), 60000), SetupResult::success());
    // The successful setup has just logged its own derivation. Without clearing, the last check of
    // this test would find those lines and fail.
    log.lines.clear();
    // This password is long enough, so the refusal comes from the state alone: a master password
    // is already set.
    EXPECT_EQ(awaitFuture(service->setup(QStringLiteral("another password"), &noMove)), SetupResult::alreadyEnabled());
    const auto noChange = [](QByteArray, QByteArray) { return readyFuture(); };
    // Only the first value is too short, at 7 characters; the second is the password set above.
    // The length refusal must come back as an error, not as wrongPassword, and before the slow
    // derivation.
    EXPECT_EQ(awaitFuture(service->changePassword(QStringLiteral("1234567"), QStringLiteral("12345678"), noChange)),
              UnlockResult::error(QStringLiteral("weak password: Минимум 8 символов")));
    EXPECT_FALSE(log.has(QStringLiteral("[KeyDerivation]"))) << "the current password is not even tried";
}

TEST(MigrationMarkerTest, IsWrittenOwnerOnlyAndMovesThroughItsStages) {
    UserDirsSandbox sandbox;
    MigrationMarker marker;
    QStringList written;
    // The hook records the stages that are really written. The prefs update below comes before
    // begin and must leave no entry, which is why the list checked later holds just start and
    // history.
    marker.setStageWrittenHookForTesting([&written](const QString& stage) { written << stage; });
    marker.updateStage(MigrationStage::prefs);
    EXPECT_FALSE(marker.exists()) << "no marker: an update does nothing";
    marker.begin(MigrationScenario::change);
    EXPECT_EQ(fileMode(marker.path()), 0600);
    Json doc = Json::parse(readTextFile(marker.path()).toStdString());
    EXPECT_EQ(doc["scenario"], "change");
    EXPECT_EQ(doc["stage"], "start");
    EXPECT_FALSE(doc.contains("updatedAt"));
    // Goes from start straight to history: an update sets the named stage and does not require the
    // ones between. It also adds updatedAt, which begin leaves out.
    marker.updateStage(MigrationStage::history);
    doc = Json::parse(readTextFile(marker.path()).toStdString());
    EXPECT_EQ(doc["stage"], "history");
    EXPECT_TRUE(doc.contains("updatedAt"));
    EXPECT_EQ(written, (QStringList{QStringLiteral("start"), QStringLiteral("history")}));
    const auto info = marker.checkStale();
    ASSERT_TRUE(info);
    // The start time differs from run to run, so the expected text takes it from the marker file
    // instead of a fixed value.
    EXPECT_EQ(info->toString(), QStringLiteral("MigrationMarker(scenario=change, stage=history, startedAt=") +
                                    fromStd(doc["startedAt"].get<std::string>()) + u')');
    marker.complete();
    EXPECT_FALSE(marker.exists());
}

TEST(MigrationMarkerTest, StaleMarkersAreRemovedAndAnInterruptedOneBlocksWithAnAuditEvent) {
    struct Case {
        const char* text;
        std::optional<QString> info;  // none: start-up goes on
    };
    // The stage decides. done and configWritten are finished off, even with the unusable start
    // time "x"; start and history block. A missing scenario reads as unknown and a missing start
    // time as empty, but a stage of the wrong type, such as 7, or text that is not JSON makes
    // scenario and stage both corrupted, even where the scenario was readable.
    const Case cases[] = {
        {R"({"scenario":"setup","stage":"done","startedAt":"2026-01-02T03:04:05.006"})", std::nullopt},
        {R"({"scenario":"change","stage":"configWritten","startedAt":"x"})", std::nullopt},
        {R"({"scenario":"change","stage":"history","startedAt":"2026-01-02T03:04:05.006"})",
         QStringLiteral("MigrationMarker(scenario=change, stage=history, startedAt=2026-01-02T03:04:05.006)")},
        {R"({"stage":"start"})", QStringLiteral("MigrationMarker(scenario=unknown, stage=start, startedAt=)")},
        {R"({"scenario":"disable","stage":7})", QStringLiteral("MigrationMarker(scenario=corrupted, stage=corrupted, startedAt=)")},
        {R"(not json)", QStringLiteral("MigrationMarker(scenario=corrupted, stage=corrupted, startedAt=)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UserDirsSandbox sandbox;
        auto audit = std::make_shared<SecurityAuditLog>();
        auto marker = std::make_shared<MigrationMarker>();
        auto masterPassword = std::make_shared<MasterPasswordService>(audit);
        // The four null arguments are collaborators that checking and acknowledging a marker do
        // not need here; the marker and the audit log are the ones under test.
        auto migration = std::make_shared<MasterPasswordMigrationService>(masterPassword, nullptr, nullptr, nullptr, nullptr,
                                                                          marker, audit);
        ASSERT_TRUE(writeFile(marker->path(), c.text));
        LogCapture log;
        const MigrationCheckResult result = awaitFuture(migration->checkStaleMarker());
        if (c.info) {
            EXPECT_EQ(result.kind, MigrationCheckResult::Kind::partial);
            EXPECT_EQ(result.info.toString(), *c.info);
            // Finding the interruption must not remove the marker. It stays until
            // acknowledgeCrash, so a restart before that still finds it.
            EXPECT_TRUE(marker->exists());
            const auto detected = auditEventsNamed(*audit, "migrationCrashDetected");
            ASSERT_EQ(detected.size(), 1u);
            EXPECT_EQ(detected[0]["severity"], "critical");
            awaitFuture(migration->acknowledgeCrash());
            EXPECT_FALSE(marker->exists());
            EXPECT_EQ(auditEventsNamed(*audit, "migrationCrashAcknowledged").size(), 1u);
        } else {
            EXPECT_EQ(result.kind, MigrationCheckResult::Kind::staleFinalized);
            EXPECT_FALSE(marker->exists());
            // A marker past the critical stages is routine: it leaves a log line but no audit
            // event, unlike the blocking case with its critical one.
            EXPECT_TRUE(auditEvents(*audit).empty());
            EXPECT_TRUE(log.has(QStringLiteral("[MasterPwdMigration] finalize stale marker at stage=")));
        }
    }
    // A new sandbox with no marker file in it, for the third outcome: start-up finds nothing to
    // finish or to report. The migration service runs without an audit log here too.
    UserDirsSandbox none;
    auto migration = std::make_shared<MasterPasswordMigrationService>(std::make_shared<MasterPasswordService>(nullptr), nullptr,
                                                                      nullptr, nullptr, nullptr,
                                                                      std::make_shared<MigrationMarker>(), nullptr);
    EXPECT_EQ(awaitFuture(migration->checkStaleMarker()).kind, MigrationCheckResult::Kind::noMarker);
}

}  // namespace
