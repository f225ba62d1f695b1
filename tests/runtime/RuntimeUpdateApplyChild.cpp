// Replaces "manifest.json" in a runtime folder over and over, alternating
// between two manifest files, the way an applied runtime update writes it,
// until it is killed. Prints "writing" once the first write is done.
//   runtime_update_apply_child <runtime folder> <manifest a> <manifest b>
#include "runtime/RuntimeUpdateCheckService.h"

#include "core/AppLog.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    AppLog::setDebugPrintFunction([](const QString&) {});
    QList<VerifiedManifest> manifests;
    for (int i = 2; i < 4; ++i) {
        QFile f(QString::fromLocal8Bit(argv[i]));
        if (!f.open(QIODevice::ReadOnly)) return 2;
        const QByteArray bytes = f.readAll();
        manifests.append({RuntimeManifest::parse(bytes), bytes});
    }
    RuntimeUpdateCheckService service(nullptr, nullptr, QStringLiteral("http://127.0.0.1:9/m.json"),
                                      QString::fromLocal8Bit(argv[1]), {}, {}, {});
    for (quint64 n = 0;; ++n) {
        service.adoptSilently(manifests[int(n % 2)]);
        if (n == 0) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
        }
    }
}
