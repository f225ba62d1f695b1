#pragma once

// The anchor of the signature benchmarks: `openssl pkeyutl -verify` on the
// same message, signature and public key, timed as a whole process run.
#include "BenchStats.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <vector>

namespace varnel::bench {

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// The wall time of each of `runs` verifications, in milliseconds; the
// files go into `folder`, the refusals are added to `failures`.
inline std::vector<double> opensslVerifyTimesMs(const QString& folder, const QByteArray& message,
                                                const QByteArray& signature, const QByteArray& publicKeyPem, int runs,
                                                int& failures) {
    const QDir dir(folder);
    writeFile(dir.filePath(QStringLiteral("msg")), message);
    writeFile(dir.filePath(QStringLiteral("sig")), signature);
    writeFile(dir.filePath(QStringLiteral("pub.pem")), publicKeyPem);
    return timesMs(runs, [&] {
        QProcess p;
        p.start(QStringLiteral("openssl"), {"pkeyutl", "-verify", "-pubin", "-inkey", dir.filePath(QStringLiteral("pub.pem")),
                                            "-rawin", "-in", dir.filePath(QStringLiteral("msg")), "-sigfile",
                                            dir.filePath(QStringLiteral("sig"))});
        p.waitForFinished(30000);
        failures += p.exitCode() != 0;
    });
}

}  // namespace varnel::bench
