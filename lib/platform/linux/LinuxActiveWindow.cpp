/*
 * Looks up the active window's title over a fresh Xlib connection on a pool thread and races that
 * lookup against a timer. Whichever comes first settles a shared promise through one atomic flag;
 * the later one is dropped without printing. The lookup asks the root window for the active
 * window's id, then reads that window's UTF-8 name, or its older Latin-1 name when the first is
 * missing or empty. The worker trims the title and turns a blank one into none.
 */
#include "platform/linux/LinuxActiveWindow.h"

#include "core/AppLog.h"
#include "core/Async.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTimer>
#include <atomic>
#include <memory>

#include <QtConcurrent/QtConcurrent>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace varnel {

namespace {
// Xlib reports protocol errors through a process-wide handler that exits by
// default; a vanished window must not end the program.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The length of 4096 counts 32-bit units, so at most 16384 bytes are read and a longer value comes
// back cut. Format 8 yields all bytes read; format 32 yields just the first item as one long,
// since Xlib hands out 32-bit items in longs, 8 bytes each on a 64-bit build. Other formats give
// an empty array, not none.
std::optional<QByteArray> windowProperty(Display* dpy, Window w, Atom property, Atom type) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(dpy, w, property, 0, 4096, False, type, &actualType,
                                      &actualFormat, &items, &after, &data);
    if (rc != Success || !data) return std::nullopt;
    QByteArray bytes;
    if (actualFormat == 8) bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(items));
    else if (actualFormat == 32 && items > 0) bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(sizeof(long)));
    XFree(data);
    if (actualType == None) return std::nullopt;
    return bytes;
}
}  // namespace

LinuxActiveWindow::LinuxActiveWindow(QString displayName, int waitMs)
    : displayName_(std::move(displayName)), waitMs_(waitMs) {}

std::optional<QString> LinuxActiveWindow::queryTitle(const QString& displayName) {
    const QByteArray name = displayName.toLocal8Bit();
    Display* dpy = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!dpy) return std::nullopt;
    auto* previous = XSetErrorHandler(ignoreXError);
    std::optional<QString> title;
    // With True the server creates no atom, so None means that no client has ever used this name
    // and there is no property to read.
    const Atom activeAtom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
    if (activeAtom != None) {
        const auto active = windowProperty(dpy, DefaultRootWindow(dpy), activeAtom, XA_WINDOW);
        // The cast below reads a whole long, so an empty or shorter array has to stop here.
        if (active && active->size() == static_cast<int>(sizeof(long))) {
            const Window w = static_cast<Window>(*reinterpret_cast<const long*>(active->constData()));
            if (w != None) {
                const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
                const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
                auto bytes = windowProperty(dpy, w, netName, utf8);
                if (bytes && !bytes->isEmpty()) {
                    title = QString::fromUtf8(*bytes);
                } else if (auto legacy = windowProperty(dpy, w, XA_WM_NAME, XA_STRING); legacy && !legacy->isEmpty()) {
                    title = QString::fromLatin1(*legacy);
                }
            }
        }
    }
    // Waits until the server has handled all requests, so that late errors still meet the ignoring
    // handler before the previous one returns.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return title;
}

QFuture<std::optional<QString>> LinuxActiveWindow::getActiveWindowTitle() {
    AppLog::debugPrint(QStringLiteral("[LinuxActiveWindow] getActiveWindowTitle"));
    struct Race {
        QPromise<std::optional<QString>> promise;
        std::atomic<bool> settled{false};
        bool settle(std::optional<QString> value) {
            // The exchange gives back the old value, so one caller alone sees false and goes on to
            // touch the promise, even when the worker and the timer arrive together.
            if (settled.exchange(true)) return false;
            promise.addResult(std::move(value));
            promise.finish();
            return true;
        }
    };
    auto race = std::make_shared<Race>();
    race->promise.start();
    // Copied so that the worker holds no pointer to this object, which may be gone before the
    // server answers.
    const QString displayName = displayName_;
    (void)QtConcurrent::run([displayName, race] {
        std::optional<QString> title = queryTitle(displayName);
        if (title) {
            *title = title->trimmed();
            if (title->isEmpty()) title.reset();
        }
        const bool first = race->settle(title);
        if (!first) return;
        if (title) {
            AppLog::debugPrint(QStringLiteral("[LinuxActiveWindow] _NET_ACTIVE_WINDOW: заголовок %1 символов").arg(title->size()));
        } else {
            AppLog::debugPrint(QStringLiteral("[LinuxActiveWindow] _NET_ACTIVE_WINDOW: нет заголовка активного окна"));
        }
    });
    const int waitMs = waitMs_;
    // The lookup cannot be stopped; past the wait its answer is dropped.
    QTimer::singleShot(waitMs, Qt::PreciseTimer, qApp, [race, waitMs] {
        if (race->settle(std::nullopt)) {
            AppLog::debugPrint(QStringLiteral("[LinuxActiveWindow] ошибка: X-сервер не ответил за %1 мс").arg(waitMs));
        }
    });
    return race->promise.future();
}

}  // namespace varnel
