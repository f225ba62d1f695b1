// A child process for the recorder's crash test: records into the given
// folder through the real AudioRecorderService, says "recording <raw file>"
// once samples have reached the file, and keeps recording until the test
// kills it.
//
//   recorder_crash_child <recordings folder>

#include "audio/AudioRecorderService.h"
#include "core/Async.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: recorder_crash_child <folder>\n", stderr);
        return 2;
    }
    BroadcastStream<TimestampedPcm> blocks;
    AudioRecorderService recorder(nullptr, nullptr, QString::fromLocal8Bit(argv[1]));
    awaitFuture(recorder.start(blocks));
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] { blocks.add(TimestampedPcm{QList<float>(480, 0.25f), 0}); });
    feed.start(30);
    blocks.add(TimestampedPcm{QList<float>(480, 0.25f), 0});
    if (awaitFuture(recorder.flushedPcmLength()) <= 0) return 1;
    std::printf("recording %s\n", recorder.temporaryPath().toLocal8Bit().constData());
    std::fflush(stdout);
    return app.exec();
}
