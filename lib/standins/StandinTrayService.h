#pragma once

#include <QFuture>
#include <QString>
#include <functional>

namespace varnel {

// The tray until it is built: no icon; keeps the callbacks start-up sets,
// and quit runs the before-quit teardown (at most 5 s) and exits with 0.
class StandinTrayService {
public:
    QFuture<void> init();
    // Waits for the before-quit callback at most 5 s, then exits with 0.
    QFuture<void> quit();
    // Once initialised and only on a change: stores the flag and prints
    // "[TrayService] Меню обновлено: isRecording=<b>" (there is no menu yet).
    QFuture<void> updateRecordingState(bool recording);
    bool isRecording() const { return recording_; }

    std::function<QString()> languageCode;
    std::function<void()> toggleRecording;
    std::function<QFuture<void>()> beforeQuit;
    std::function<void(int)> exit;  // the process exit (replaceable in tests)

private:
    bool initialized_ = false;
    bool recording_ = false;
};

}  // namespace varnel
