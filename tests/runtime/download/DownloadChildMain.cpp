// Runs one download for the crash test and exits: 0 when the file is in
// place, 1 when the download failed.
//   runtime_download_child model <url> <models dir> <size> <sha256>
//   runtime_download_child component <url> <destination> <size> <sha256>
#include "core/Async.h"
#include "runtime/ComponentDownloader.h"
#include "runtime/ModelDownloadService.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: %s model|component <url> <folder or destination> <size> <sha256>\n", argv[0]);
        return 2;
    }
    const QString kind = args[1];
    const QString url = args[2];
    const QString where = args[3];
    const qint64 size = args[4].toLongLong();
    const QString sha = args[5];
    int status = 1;
    QTimer::singleShot(0, [&] {
        QFuture<bool> done;
        if (kind == u"model") {
            ModelDownloadService::Options o;
            o.modelsDir = where;
            auto service = std::make_shared<ModelDownloadService>(o);
            ModelFileEntry e;
            e.id = QStringLiteral("crash-model");
            e.name = e.id;
            e.url = url;
            e.fileName = QStringLiteral("model.bin");
            e.sizeBytes = size;
            e.sha256 = sha;
            done = service->downloadModels({e});
            done.then(&app, [service, &status](bool ok) {
                status = ok ? 0 : 1;
                QCoreApplication::quit();
            });
        } else {
            auto downloader = std::make_shared<ComponentDownloader>();
            ManifestComponent c;
            c.id = QStringLiteral("crash-component");
            c.url = url;
            c.sha256 = sha;
            c.sizeBytes = size;
            downloader->downloadAndVerify(c, where, [](const DownloadProgress&) {}, url)
                .then(&app, [downloader, &status] {
                    status = 0;
                    QCoreApplication::quit();
                })
                .onFailed(&app, [&status] {
                    status = 1;
                    QCoreApplication::quit();
                });
        }
    });
    app.exec();
    // This helper is killed at any point in its life; its normal end is
    // just as abrupt, so OpenSSL's exit handler and the hashing threads of
    // the pool never race over their thread state.
    std::fflush(nullptr);
    ::_exit(status);
}
