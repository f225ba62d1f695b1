/*
 * Drives an EncryptionService through sealing and opening, its failure counter and its changes of
 * key. Each test gets a new service with its own keyring and audit log over sandboxed user
 * folders. The service starts without a key, so a test has to call initService() or
 * useExternalKey() before enc and dec can succeed; the calls that take an explicit key work
 * without that. A failed call gives none, which stays distinct from an empty value, and its side
 * effects are read from the captured log, the audit log and decryptFailureCount().
 */
#include "storage/security/SecurityTestSupport.h"
#include "support/LogCapture.h"

#include "core/Errors.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class EncryptionServiceTest : public ::testing::Test {
protected:
    // The service is built here but not initialised, because several tests check how it behaves
    // before any key is loaded or with an external key alone.
    void SetUp() override {
        audit = std::make_shared<SecurityAuditLog>();
        keyring = std::make_shared<SwitchableKeyring>();
        service = std::make_unique<EncryptionService>(keyring, audit);
    }
    void initService() { awaitFuture(service->init()); }

    // Waits for the result, so calls in a test run strictly one after another and the counter can
    // be checked right after each.
    std::optional<QString> enc(const QString& t) { return awaitFuture(service->encrypt(t)); }
    std::optional<QString> dec(const QString& t) { return awaitFuture(service->decrypt(t)); }

    // Flips one byte of the sealed bytes behind a stored text.
    static QString flipped(const QString& stored, int index) {
        QByteArray bytes = QByteArray::fromBase64(stored.toLatin1());
        // A negative index counts from the end: for 57 sealed bytes, -1 becomes 56, the last byte
        // of the tag.
        if (index < 0) index += static_cast<int>(bytes.size());
        // XOR with 1 changes the byte whatever its value, so the result differs from the input in
        // exactly one bit. The index must lie inside the sealed bytes.
        bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
        return QString::fromLatin1(bytes.toBase64());
    }

    // Declared first, so it is built before the service and keyring and destroyed after them;
    // their folders stay in place for as long as they live.
    UserDirsSandbox sandbox;
    std::shared_ptr<SecurityAuditLog> audit;
    std::shared_ptr<SwitchableKeyring> keyring;
    std::unique_ptr<EncryptionService> service;
};

TEST_F(EncryptionServiceTest, TextAndBytesRoundTrip) {
    initService();
    const QString text = QStringLiteral("Привет, мир — dictation 🎤");
    const auto a = enc(text);
    const auto b = enc(text);
    ASSERT_TRUE(a && b);
    // Under one key and one nonce GCM gives equal bytes for equal text, so equal results here
    // would mean that the nonce was repeated.
    EXPECT_NE(*a, *b) << "a fresh nonce every time";
    EXPECT_EQ(dec(*a), text);
    EXPECT_EQ(dec(*b), text);
    // nonce (12) + ciphertext (UTF-8 length) + tag (16), standard padded Base64
    EXPECT_EQ(QByteArray::fromBase64(a->toLatin1()).size(), text.toUtf8().size() + 28);
    // The 39 UTF-8 bytes of the text seal to 67 bytes, or 92 Base64 characters. That is longer
    // than the 76 at which some encoders break lines, so a wrapped form would show here.
    EXPECT_FALSE(a->contains(QLatin1Char('\n')));

    QByteArray wav("RIFF");
    wav.append(QByteArray(4000, '\x7f'));
    const auto sealed = awaitFuture(service->encryptBytes(wav));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), wav.size() + 28);
    // The sealed bytes begin with the nonce, so the plain file header must not appear at the
    // front.
    EXPECT_FALSE(sealed->startsWith("RIFF"));
    EXPECT_EQ(awaitFuture(service->decryptBytes(*sealed)), wav);
}

TEST_F(EncryptionServiceTest, EmptyValuesStayEmptyAndTouchNothing) {
    initService();
    // Compared with an empty text and not just tested for a value: none would fail here, so empty
    // input is told apart from a failed call.
    EXPECT_EQ(enc(QString()), QString());
    EXPECT_EQ(dec(QString()), QString());
    EXPECT_EQ(awaitFuture(service->encryptBytes(QByteArray())), QByteArray());
    EXPECT_EQ(awaitFuture(service->decryptBytes(QByteArray())), QByteArray());
    EXPECT_EQ(awaitFuture(service->encryptWithKey(QString(), QByteArray(32, 'k'))), QString());
    EXPECT_EQ(awaitFuture(service->decryptWithKey(QString(), QByteArray(32, 'k'))), QString());
    // An empty stored value is below the minimum sealed length too, yet it counts as a valid empty
    // value and not as a failed decryption.
    EXPECT_EQ(service->decryptFailureCount(), 0);
}

TEST_F(EncryptionServiceTest, WithoutKeyEverythingGivesNone) {
    LogCapture log;
    EXPECT_FALSE(service->hasKey());
    EXPECT_EQ(enc(QStringLiteral("x")), std::nullopt);
    // Valid Base64 but far too short to be a sealed value. The log line expected below names the
    // missing key, so that check has to come before the one on length.
    EXPECT_EQ(dec(QStringLiteral("AAAA")), std::nullopt);
    EXPECT_EQ(awaitFuture(service->encryptBytes("x")), std::nullopt);
    EXPECT_EQ(awaitFuture(service->decryptBytes("x")), std::nullopt);
    EXPECT_TRUE(log.has(QStringLiteral("[security] [Encryption] encrypt: сервис не инициализирован")));
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] decrypt: сервис не инициализирован")));
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] encryptBytes: сервис не инициализирован")));
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] decryptBytes: сервис не инициализирован")));
    try {
        // Unlike the calls above, which give none, this one throws, so a caller can't go on with
        // an absent key.
        service->requireKey();
        FAIL() << "requireKey without a key must throw";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("EncryptionService not initialized"));
    }
}

TEST_F(EncryptionServiceTest, ShortValuesAreRejectedWithoutCounting) {
    initService();
    LogCapture log;
    // 27 is one byte below the smallest sealed value, a 12-byte nonce with a 16-byte tag and no
    // text. The length is checked after Base64 decoding, which is why the log names 27 and not the
    // length of the stored text.
    const QString short27 = QString::fromLatin1(QByteArray(27, 'x').toBase64());
    EXPECT_EQ(dec(short27), std::nullopt);
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] decrypt: данные слишком короткие (27 байт)")));
    EXPECT_EQ(awaitFuture(service->decryptBytes(QByteArray(27, 'x'))), std::nullopt);
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] decryptBytes: данные слишком короткие (27 байт)")));
    // A value too short to hold a nonce and a tag is turned away before decryption, so neither the
    // counter nor the audit log takes note of it.
    EXPECT_EQ(service->decryptFailureCount(), 0);
    EXPECT_TRUE(auditEventsNamed(*audit, "decryptFailure").empty());
}

TEST_F(EncryptionServiceTest, TamperedValuesFailAndAreCountedAndAudited) {
    initService();
    const auto good = enc(QStringLiteral("секретный текст"));
    ASSERT_TRUE(good);
    // The text is 29 bytes in UTF-8, so len is 57: the nonce takes bytes 0 to 11, the body 12 to
    // 40 and the tag 41 to 56. The cases hit the first and last byte of each part.
    const int len = static_cast<int>(QByteArray::fromBase64(good->toLatin1()).size());
    struct Case {
        const char* where;
        int index;
    };
    const Case cases[] = {{"nonce", 0}, {"nonce end", 11}, {"body", 12}, {"body end", len - 17}, {"tag", len - 16},
                          {"tag end", -1}};
    int expected = 0;
    for (const Case& c : cases) {
        // A new capture for each case, so the line found below was logged by this case and not by
        // an earlier one.
        LogCapture log;
        EXPECT_EQ(dec(flipped(*good, c.index)), std::nullopt) << c.where;
        EXPECT_EQ(service->decryptFailureCount(), ++expected) << c.where;
        EXPECT_TRUE(log.has(QStringLiteral("[Encryption] decrypt: ошибка расшифровки: "))) << c.where;
    }
    // Not Base64 counts too.
    EXPECT_EQ(dec(QStringLiteral("!!not base64!!")), std::nullopt);
    // Six flipped values and this one make seven.
    EXPECT_EQ(service->decryptFailureCount(), 7);
    // Bytes share the counter.
    QByteArray sealed = *awaitFuture(service->encryptBytes("payload bytes"));
    // Byte 20 lies in the body: 13 bytes of payload fill 12 to 24, after the nonce.
    sealed[20] = static_cast<char>(sealed[20] ^ 0x80);
    EXPECT_EQ(awaitFuture(service->decryptBytes(sealed)), std::nullopt);
    EXPECT_EQ(service->decryptFailureCount(), 8);
    dec(flipped(*good, 3));
    dec(flipped(*good, 4));  // the tenth failure
    auto events = auditEventsNamed(*audit, "decryptFailure");
    // Ten failures in a row leave two audit entries, for the first and the tenth, so a long run of
    // failures doesn't flood the log.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["details"]["count"], 1);
    EXPECT_EQ(events[1]["details"]["count"], 10);
    EXPECT_EQ(events[0]["severity"], "warning");
    EXPECT_EQ(events[0]["type"], "custom");
    EXPECT_TRUE(events[0]["details"]["errorType"].is_string());

    // A success starts the run again: the next failure is number 1 and audited.
    EXPECT_EQ(dec(*good), QStringLiteral("секретный текст"));
    // The success above set the counter from 10 back to 0. The audit entries stay, so the next
    // failure brings their number to three.
    EXPECT_EQ(service->decryptFailureCount(), 0);
    dec(flipped(*good, 5));
    events = auditEventsNamed(*audit, "decryptFailure");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["details"]["count"], 1);
}

TEST_F(EncryptionServiceTest, MalformedUtf8IsAFailure) {
    initService();
    // Fetched so that the same bytes can also be opened through the explicit-key call, which must
    // refuse them as well.
    const QByteArray key = service->requireKey();
    // Seal bytes that are not UTF-8 under the current key.
    const auto sealed = awaitFuture(service->encryptBytes(QByteArray("\xff\xfe\xfd", 3)));
    ASSERT_TRUE(sealed);
    // The tag is valid here, so decryption itself succeeds and the refusal comes from checking the
    // text. Bytes and text share one sealed layout, and Base64 is all that turns one into the
    // other.
    EXPECT_EQ(dec(QString::fromLatin1(sealed->toBase64())), std::nullopt);
    EXPECT_EQ(service->decryptFailureCount(), 1);
    EXPECT_EQ(awaitFuture(service->decryptWithKey(QString::fromLatin1(sealed->toBase64()), key)), std::nullopt);
}

TEST_F(EncryptionServiceTest, ExternalKeyOfWrongLengthKeepsTheOldKey) {
    initService();
    const QByteArray machineKey = service->requireKey();
    const auto stored = enc(QStringLiteral("kept"));
    // Too short, too long and empty. 16 bytes would do for AES-128, but the service takes 32-byte
    // keys only.
    for (int n : {16, 64, 0}) {
        try {
            awaitFuture(service->useExternalKey(QByteArray(n, 'e')));
            FAIL() << "length " << n << " must be refused";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("External key has wrong length: %1 (expected 32)").arg(n));
        }
        EXPECT_EQ(service->requireKey(), machineKey);
        EXPECT_FALSE(service->isExternalKey());
        // Opening an earlier value shows that the old key is still in use, not merely still
        // reported.
        EXPECT_EQ(dec(*stored), QStringLiteral("kept"));
    }

    LogCapture log;
    const QByteArray external(32, '\x42');
    awaitFuture(service->useExternalKey(external));
    EXPECT_EQ(service->requireKey(), external);
    EXPECT_TRUE(service->isExternalKey());
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Инициализация с внешним ключом")));
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] External key loaded")));
    const auto events = auditEvents(*audit);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "encryptionInit");
    EXPECT_EQ(events.back()["details"]["keySource"], "external(master-password)");
    // The external key replaces the machine key outright; there is no second attempt with the
    // former key.
    EXPECT_EQ(dec(*stored), std::nullopt) << "sealed under the machine key";
}

TEST_F(EncryptionServiceTest, ClearKeyAuditsOnlyWhenAKeyWasLoaded) {
    // Clearing without a key is allowed and leaves no audit entry.
    awaitFuture(service->clearKey());
    EXPECT_TRUE(auditEvents(*audit).empty());

    awaitFuture(service->useExternalKey(QByteArray(32, 'x')));
    LogCapture log;
    awaitFuture(service->clearKey());
    EXPECT_FALSE(service->hasKey());
    EXPECT_FALSE(service->isExternalKey());
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] clear: очистка ключа (external=true)")));
    const auto events = auditEvents(*audit);
    // Two entries: the loading of the external key, then the clearing.
    ASSERT_EQ(events.size(), 2u);
    // Comparing the whole dump also shows that the entry holds no further fields, such as key
    // material.
    EXPECT_EQ(events[1]["details"].dump(), R"({"action":"clear","wasExternal":true})");
}

TEST_F(EncryptionServiceTest, ExplicitKeyOperationsAreSilentAndKeyBound) {
    // initService() is not called: these operations use the key they are given and need none
    // loaded in the service.
    const QByteArray keyA(32, 'A');
    const QByteArray keyB(32, 'B');
    LogCapture log;
    const auto stored = awaitFuture(service->encryptWithKey(QStringLiteral("перенос"), keyA));
    ASSERT_TRUE(stored);
    EXPECT_EQ(awaitFuture(service->decryptWithKey(*stored, keyA)), QStringLiteral("перенос"));
    // The wrong key shows up as a failed tag check and gives none, not garbled text.
    EXPECT_EQ(awaitFuture(service->decryptWithKey(*stored, keyB)), std::nullopt);
    EXPECT_EQ(awaitFuture(service->decryptWithKey(QString::fromLatin1(QByteArray(27, 'x').toBase64()), keyA)),
              std::nullopt);
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
    EXPECT_EQ(service->decryptFailureCount(), 0);
    EXPECT_TRUE(auditEvents(*audit).empty());
}

// The sealed form must be plain AES-256-GCM as another implementation computes it.
TEST_F(EncryptionServiceTest, MatchesAnIndependentAesGcmImplementation) {
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray nonce = QByteArray::fromHex("cafebabefacedbaddecaf888");
    const QString texts[] = {QStringLiteral("Hello, GCM"), QStringLiteral("Съешь же ещё этих мягких французских булок")};

    awaitFuture(service->useExternalKey(key));
    // A fixed nonce makes the output repeatable, so it can be compared with the script's byte for
    // byte. Every seal below then repeats a nonce under one key, which only a test may do.
    service->setNonceSourceForTesting([nonce] { return nonce; });

    // AESGCM.encrypt returns the ciphertext with the tag appended, so putting the nonce in front
    // gives the service's layout. None means that no associated data is bound in.
    const char* script =
        "import sys, base64\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "key = bytes.fromhex(sys.argv[1]); nonce = bytes.fromhex(sys.argv[2])\n"
        "for arg in sys.argv[3:]:\n"
        "    pt = bytes.fromhex(arg)\n"
        "    print(base64.b64encode(nonce + AESGCM(key).encrypt(nonce, pt, None)).decode())\n";
    QStringList args{QStringLiteral("-c"), QString::fromLatin1(script), QString::fromLatin1(key.toHex()),
                     QString::fromLatin1(nonce.toHex())};
    // Passed as hex, so the Cyrillic text doesn't depend on how Python decodes its arguments under
    // the current locale.
    for (const QString& t : texts) args << QString::fromLatin1(t.toUtf8().toHex());
    args << QString();  // the empty plaintext: 28 sealed bytes
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), args);
    ASSERT_TRUE(python.waitForFinished(20000)) << "python3 did not run";
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString()
                                    << " (python3-cryptography is required)";
    // One line for each text. The empty one prints a line too, since its 28 sealed bytes encode to
    // 40 characters, so skipping empty parts drops only the piece after the last line break.
    const QStringList expected = QString::fromLatin1(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(expected.size(), 3);

    EXPECT_EQ(enc(texts[0]), expected[0]);
    EXPECT_EQ(enc(texts[1]), expected[1]);
    EXPECT_EQ(awaitFuture(service->encryptWithKey(texts[1], key)), expected[1]);
    // The other direction: a value sealed by the script opens in the service.
    EXPECT_EQ(dec(expected[1]), texts[1]);
    // Exactly 28 bytes with a valid tag open to the empty text.
    EXPECT_EQ(QByteArray::fromBase64(expected[2].toLatin1()).size(), 28);
    EXPECT_EQ(dec(expected[2]), QString());
    EXPECT_EQ(service->decryptFailureCount(), 0);
}

}  // namespace
