/*
 * Binds the wrapper_hotkey_* functions of a native library once, in the constructor, and turns its
 * key events into calls of the stored press and release handlers. A registration creates a receive
 * port, hands its number and post function to a new native handle, then registers the combination
 * on that handle; events come back through the port to onPortMessage. Teardown runs the other way,
 * handle first and port second, because the handle was given the port to post to. Failures on the
 * way become a false answer plus lastError_, and the result also tells InputRoads which hotkey
 * road is in use.
 */
#include "platform/linux/LinuxHotkey.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "platform/InputRoads.h"
#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"

#include <QFileInfo>
#include <atomic>

namespace varnel {

namespace {
const QString kHotkeyPrefix = QStringLiteral("[LinuxHotkey] ");
const QString kNotLoaded = QStringLiteral("libfalcon.so не загружен — глобальные хоткеи недоступны");
// Goes up after a successful init_ and down with each free_, so it counts handles across all
// LinuxHotkey objects of the process.
std::atomic<int> gLiveHandles{0};

void printHotkey(const QString& line) { AppLog::debugPrint(kHotkeyPrefix + line); }
}  // namespace

LinuxHotkey::LinuxHotkey(std::shared_ptr<FfiLoader> loader) : loader_(std::move(loader)) { loadLibrary(); }

// The handle is freed in the body, while receivePort_ still exists; the members are destroyed only
// afterwards. After dispose() handle_ is already null and nothing happens here.
LinuxHotkey::~LinuxHotkey() {
    if (handle_ && free_) {
        free_(handle_);
        --gLiveHandles;
    }
}

int LinuxHotkey::liveHandles() { return gLiveHandles.load(); }

// Either sign is enough: XDG_SESSION_TYPE "tty" with WAYLAND_DISPLAY "wayland-0" counts as
// Wayland. The variables are read at each call.
bool LinuxHotkey::isWaylandSession() {
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void LinuxHotkey::loadLibrary() {
    // A bare file name means no file in either folder: the system search
    // is not used for this library.
    const QString path = loader_ ? loader_->hotkeyLibraryPath() : QString();
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
        printHotkey(QStringLiteral("libfalcon.so не найден — hotkey недоступен"));
        return;
    }
    try {
        NativeHandle lib = loader_->load(path);
        SymbolBinder bind(*loader_, lib);
        bind.required(init_, "wrapper_hotkey_init");
        bind.required(register_, "wrapper_hotkey_register");
        bind.required(unregister_, "wrapper_hotkey_unregister");
        bind.required(lastErrorFn_, "wrapper_hotkey_last_error");
        bind.required(free_, "wrapper_hotkey_free");
        bind.required(checkPermission_, "wrapper_hotkey_check_permission");
        bind.required(requestPermission_, "wrapper_hotkey_request_permission");
        // The library writes its own lines to standard error: a quiet
        // console gets only its warnings and errors, as from the app log.
        QuietFn setConsoleQuiet = nullptr;
        bind.required(setConsoleQuiet, "wrapper_hotkey_set_console_quiet");
        setConsoleQuiet(AppLog::consoleQuiet() ? 1 : 0);
        // Set only after the last binding has succeeded, so isSupported() means that the whole set
        // of functions is there.
        library_ = lib;
        printHotkey(QStringLiteral("библиотека загружена: ") + path);
    } catch (const std::exception& e) {
        printHotkey(QStringLiteral("ошибка загрузки библиотеки: ") + errorText(e));
        // The exception may come after some pointers were already bound. All are cleared, since
        // some callers test just their own pointer: requestSystemPrompt() looks at
        // requestPermission_ and not at library_.
        library_ = nullptr;
        init_ = nullptr;
        register_ = nullptr;
        unregister_ = nullptr;
        lastErrorFn_ = nullptr;
        free_ = nullptr;
        checkPermission_ = nullptr;
        requestPermission_ = nullptr;
    }
}

QFuture<void> LinuxHotkey::initialize() { return readyFuture(); }

// Safe to repeat: the handle is cleared after the release, so a second call, or the destructor
// after it, does not free it twice.
void LinuxHotkey::freeHandle() {
    if (handle_ && free_) {
        free_(handle_);
        --gLiveHandles;
    }
    handle_ = nullptr;
}

QFuture<bool> LinuxHotkey::registerHotkey(const QString& combination, Handler onPressed, Handler onReleased) {
    QFuture<bool> answer = registerNow(combination, std::move(onPressed), std::move(onReleased));
    // Without a listener a Wayland user still has the toggle command.
    if (answer.isFinished() && !answer.result() && isWaylandSession())
        InputRoads::instance().setHotkey(InputRoads::Hotkey::toggleCommand);
    return answer;
}

QFuture<bool> LinuxHotkey::registerNow(const QString& combination, Handler onPressed, Handler onReleased) {
    if (disposed_ || !library_ || !init_ || !register_) {
        printHotkey(QStringLiteral("register: ") + combination + QStringLiteral(" — библиотека недоступна"));
        lastError_ = kNotLoaded;
        return readyFuture(false);
    }
    // The old registration is taken down completely before the new one starts, so a failure below
    // leaves no hotkey active, not the previous one. closePort() also empties the handlers, which
    // is why the new ones are stored only after it.
    unregister();
    freeHandle();
    closePort();

    onPressed_ = std::move(onPressed);
    onReleased_ = std::move(onReleased);
    lastError_.reset();
    // The port must exist before init_, which takes its number. The callback captures this, so the
    // port must not outlive the object; receivePort_ owns it.
    receivePort_ = std::make_unique<HotkeyReceivePort>([this](qint64 value) { onPortMessage(value); });

    handle_ = init_(receivePort_->nativePort(), &HotkeyReceivePort::post);
    if (!handle_) {
        printHotkey(QStringLiteral("wrapper_hotkey_init вернул NULL"));
        lastError_ = QStringLiteral("wrapper_hotkey_init вернул NULL — проверьте Accessibility permission");
        closePort();
        return readyFuture(false);
    }
    ++gLiveHandles;

    const QByteArray text = combination.toUtf8();
    const qint32 result = register_(handle_, text.constData());
    if (result != 0) {
        // The error text is asked from the handle, so it has to be fetched and copied into a
        // QString before freeHandle().
        const char* native = lastErrorFn_ ? lastErrorFn_(handle_) : nullptr;
        const QString error = native ? QString::fromUtf8(native) : QStringLiteral("неизвестная ошибка");
        printHotkey(QStringLiteral("ошибка регистрации (%1): %2").arg(result).arg(error));
        lastError_ = error;
        freeHandle();
        closePort();
        return readyFuture(false);
    }
    currentCombination_ = combination;
    printHotkey(QStringLiteral("хоткей зарегистрирован: ") + combination);
    InputRoads::instance().setHotkey(isWaylandSession() ? InputRoads::Hotkey::keyboardDevice : InputRoads::Hotkey::x11);
    return readyFuture(true);
}

// Stops the combination but keeps the handle and the port open; registerNow() or dispose()
// releases those. With the handlers empty, an event that still arrives is logged and runs nothing.
QFuture<void> LinuxHotkey::unregister() {
    if (handle_ && unregister_) unregister_(handle_);
    currentCombination_.reset();
    onPressed_ = nullptr;
    onReleased_ = nullptr;
    return readyFuture();
}

void LinuxHotkey::onPortMessage(qint64 value) {
    // Only 1 means pressed; any other value, 0 or 2 for example, is treated as a release.
    const bool down = value == 1;
    printHotkey(QStringLiteral("событие: ") + (down ? QStringLiteral("down") : QStringLiteral("up")) + QStringLiteral(" (") +
          currentCombination_.value_or(QStringLiteral("null")) + u')');
    // A copy, because the handler may itself call unregister() or register anew, which clears the
    // members while the function is still running.
    const Handler handler = down ? onPressed_ : onReleased_;
    if (handler) handler();
}

void LinuxHotkey::closePort() {
    if (receivePort_) receivePort_->close();
    receivePort_.reset();
    onPressed_ = nullptr;
    onReleased_ = nullptr;
}

// Final: disposed_ makes each later registerNow() answer false, and a second dispose() returns at
// once.
void LinuxHotkey::dispose() {
    if (disposed_) return;
    disposed_ = true;
    printHotkey(QStringLiteral("dispose"));
    freeHandle();
    closePort();
}

QFuture<HotkeyPermissionStatus> LinuxHotkey::checkPermissionStatus() {
    if (!library_ || !checkPermission_) return readyFuture(HotkeyPermissionStatus::unknown);
    try {
        // Granted access wins over the session type, so a Wayland session with a readable keyboard
        // is not sent to the manual binding.
        if (checkPermission_() == 1) return readyFuture(HotkeyPermissionStatus::granted);
        if (isWaylandSession()) {
            printHotkey(QStringLiteral("Wayland: клавиатура недоступна — назначьте системное сочетание на команду "
                                 "`varnel --toggle-recording`"));
            return readyFuture(HotkeyPermissionStatus::waylandManualBindOnly);
        }
        return readyFuture(HotkeyPermissionStatus::denied);
    } catch (const std::exception& e) {
        printHotkey(QStringLiteral("checkPermissionStatus error: ") + errorText(e));
        return readyFuture(HotkeyPermissionStatus::unknown);
    }
}

QFuture<bool> LinuxHotkey::requestSystemPrompt() {
    if (!requestPermission_) {
        printHotkey(QStringLiteral("requestSystemPrompt: native binding отсутствует"));
        return readyFuture(false);
    }
    try {
        return readyFuture(requestPermission_() == 1);
    } catch (const std::exception& e) {
        printHotkey(QStringLiteral("requestSystemPrompt error: ") + errorText(e));
        return readyFuture(false);
    }
}

QFuture<bool> LinuxHotkey::openPermissionSettings() {
    printHotkey(QStringLiteral("openPermissionSettings: системной панели нет — доступ к клавиатуре даёт группа input "
                         "(sudo usermod -aG input $USER, затем повторный вход в систему)"));
    return readyFuture(false);
}

}  // namespace varnel
