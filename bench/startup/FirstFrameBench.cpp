// Launches varnel several times in a fresh home and reports how long each
// took from process start to the first frame of its window ("первый кадр
// окна") and to the first frame of the application frame, as the program's
// own log lines give them.
//
//   startup_first_frame_bench [runs] [program]  (program: another build's varnel, to compare)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Run {
    int windowMs = -1;
    int appMs = -1;
};

Run launch(const QString& program) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "STT_LOG_DIR"}) env.remove(QString::fromLatin1(v));
    if (env.value(QStringLiteral("DISPLAY")).isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, {});
    static const QRegularExpression window(QStringLiteral("первый кадр окна: (\\d+)мс"));
    static const QRegularExpression app(QStringLiteral("первый кадр приложения: (\\d+)мс"));
    Run run;
    QString out;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000 && run.appMs < 0 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(50);
        out += QString::fromUtf8(p.readAll());
        if (auto m = window.match(out); m.hasMatch()) run.windowMs = m.captured(1).toInt();
        if (auto m = app.match(out); m.hasMatch()) run.appMs = m.captured(1).toInt();
    }
    p.terminate();
    if (!p.waitForFinished(5000)) p.kill();
    return run;
}

void report(const char* what, std::vector<int> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-28s min %4d ms  median %4d ms  max %4d ms\n", what, v.front(), v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(VARNEL_BIN);
    std::vector<int> windowMs, appMs;
    for (int i = 0; i < runs; ++i) {
        const Run r = launch(program);
        if (r.windowMs < 0 || r.appMs < 0) {
            std::fprintf(stderr, "run %d: no first-frame line\n", i + 1);
            return 1;
        }
        windowMs.push_back(r.windowMs);
        appMs.push_back(r.appMs);
    }
    report("window first frame", windowMs);
    report("application frame", appMs);
    return 0;
}
