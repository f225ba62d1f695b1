#pragma once

// Test manifests signed by an independent signer (manifest_signer.js over
// canonical_reference.js, node's Ed25519), with key pairs made for the run.

#include "core/Json.h"
#include "support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace varnel::test {

struct SignJob {
    QString name;
    Json doc;             // without "signature"
    QString key;          // a name given to signManifests
    bool overText = false;  // sign the document's own text, not the canonical text
    std::optional<QString> signature = std::nullopt;  // put in as it stands instead of signing
    std::optional<QByteArray> raw = std::nullopt;     // sign these bytes as they stand (doc unused)
};

struct SignedManifests {
    QMap<QString, QByteArray> publicKeys;  // raw 32 bytes by key name
    QMap<QString, QByteArray> publicKeysBase64;
    QMap<QString, QByteArray> pems;        // SPKI PEM by key name
    QMap<QString, QByteArray> bodies;      // document texts by job name
    QMap<QString, QByteArray> signedTexts;
    QMap<QString, QByteArray> signatures;  // base64 by job name
};

// A loopback answer carrying a manifest body, with a status and a delay
// before the headers.
inline LoopbackHttpServer::Response manifestAnswer(QByteArray body, int status = 200, int headerDelayMs = 0) {
    LoopbackHttpServer::Response r;
    r.status = status;
    r.body = std::move(body);
    r.headerDelayMs = headerDelayMs;
    return r;
}

// Runs the signer; throws std::runtime_error when node or the script fails.
SignedManifests signManifests(const QStringList& keyNames, const QList<SignJob>& jobs);

// A catalogue-like document with `count` components (model and runtime kinds,
// the optional fields spread over them).
Json sampleManifest(int count, const QString& version = QStringLiteral("2026.12.1"));

}  // namespace varnel::test
