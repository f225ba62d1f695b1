#pragma once

// What the paste tests on an X desktop of their own share: a wait that turns
// this process's event loop (it serves its own clipboard), xclip as the
// user's other clipboard program, and a main that starts one desktop for the
// whole binary.
#include "DesktopSession.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace varnel::test {

// Runs the event loop (this process serves its own clipboard) until pred.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 15000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

inline QByteArray xclip(const QStringList& args, const QByteArray& input = QByteArray(), bool writes = false) {
    QProcess p;
    p.start(QStringLiteral("xclip"), args);
    if (!p.waitForStarted(5000)) return "<xclip did not start>";
    if (writes) p.write(input);
    p.closeWriteChannel();
    // Answering xclip's request needs this process's event loop.
    if (!waitUntil([&p] { return p.state() == QProcess::NotRunning; })) return "<xclip hangs>";
    return p.readAllStandardOutput();
}

inline QByteArray clipboardText() {
    return xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
}

// The tests' main: one desktop for the whole binary, since the clipboard and
// keys of this process belong to its display; desktop points at it meanwhile.
inline int runTestsOnOwnDesktop(int argc, char** argv, DesktopSession*& desktop) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--gtest_list_tests") {  // test discovery needs no desktop
            QCoreApplication app(argc, argv);
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    DesktopSession session;
    desktop = &session;
    ::setenv("DISPLAY", session.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("XAUTHORITY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    desktop = nullptr;
    return rc;
}

}  // namespace varnel::test
