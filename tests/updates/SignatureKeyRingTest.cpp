/*
 * Checks that verify() answers with the position of the listed key that fits an Ed25519 signature,
 * or -1 when none does. The vectors are kept as hex text and decoded by hex() before use. One test
 * damages the signature or the message under a single key, the other leaves both whole and varies
 * the key list.
 */
#include "updates/SignatureKeyRing.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

// RFC 8032, section 7.1, TEST 1 to 3.
struct Vector {
    const char* publicKey;
    const char* message;
    const char* signature;
};
const Vector kVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(SignatureKeyRing, VerifiesTheRfcVectorsAndRejectsAFlippedBit) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.publicKey);
        const QByteArray key = hex(v.publicKey);
        const QByteArray message = hex(v.message);
        const QByteArray signature = hex(v.signature);
        EXPECT_EQ(SignatureKeyRing::verify(message, signature, {key}), 0);
        QByteArray flippedSignature = signature;
        flippedSignature[10] = char(flippedSignature[10] ^ 0x01);
        EXPECT_EQ(SignatureKeyRing::verify(message, flippedSignature, {key}), -1);
        // An empty message has no bit to flip, so the first vector is tried against one zero byte
        // instead. The others get the top bit of their first byte flipped, 0x72 becoming 0xf2.
        QByteArray flippedMessage = message.isEmpty() ? QByteArray(1, '\0') : message;
        if (!message.isEmpty()) flippedMessage[0] = char(flippedMessage[0] ^ 0x80);
        EXPECT_EQ(SignatureKeyRing::verify(flippedMessage, signature, {key}), -1);
    }
}

TEST(SignatureKeyRing, SkipsKeysOfTheWrongLengthAndNamesTheMatchingPosition) {
    const Vector& v = kVectors[1];
    const QByteArray key = hex(v.publicKey);
    const QByteArray message = hex(v.message);
    const QByteArray signature = hex(v.signature);
    // A skipped key still holds its place. The 31-byte key sits at 0, so the match is 1; in the
    // next call a well-formed key that does not fit is at 0 and a 33-byte one at 1, so the match
    // is 2.
    EXPECT_EQ(SignatureKeyRing::verify(message, signature, {key.left(31), key}), 1);
    EXPECT_EQ(SignatureKeyRing::verify(message, signature, {hex(kVectors[0].publicKey), key + 'x', key}), 2);
    EXPECT_EQ(SignatureKeyRing::verify(message, signature, {}), -1);
    EXPECT_EQ(SignatureKeyRing::verify(message, signature, {hex(kVectors[2].publicKey)}), -1);
}

}  // namespace
