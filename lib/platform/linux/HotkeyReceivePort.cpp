#include "platform/linux/HotkeyReceivePort.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <mutex>

namespace varnel {

// What a delivery needs; shared by the port and its queued deliveries.
struct HotkeyReceivePort::State {
    QObject* receiver = nullptr;  // the main-thread context of deliveries
    bool open = true;             // main thread only
    Listener listener;
};

namespace {
struct Registry {
    std::mutex mutex;
    QHash<qint64, std::shared_ptr<HotkeyReceivePort::State>> ports;
    std::atomic<qint64> nextId{1};
};
// Never destroyed: a port still open when the program's statics are torn
// down (a hotkey port held by the service registry) closes against it.
Registry& openPorts() {
    static Registry* r = new Registry;
    return *r;
}
}  // namespace

HotkeyReceivePort::HotkeyReceivePort(Listener listener)
    : id_(openPorts().nextId.fetch_add(1)), state_(std::make_shared<State>()) {
    state_->receiver = new QObject;
    state_->listener = std::move(listener);
    std::lock_guard<std::mutex> lock(openPorts().mutex);
    openPorts().ports.insert(id_, state_);
}

HotkeyReceivePort::~HotkeyReceivePort() { close(); }

bool HotkeyReceivePort::isOpen() const { return state_->open; }

void HotkeyReceivePort::close() {
    if (!state_->open) return;
    {
        std::lock_guard<std::mutex> lock(openPorts().mutex);
        openPorts().ports.remove(id_);
    }
    state_->open = false;
    state_->listener = nullptr;
    // Later: a listener may close its own port while a delivery runs.
    state_->receiver->deleteLater();
    state_->receiver = nullptr;
}

bool HotkeyReceivePort::post(qint64 port, IntegerMessage* message) {
    if (!message || message->kind != kIntegerKind) return false;
    const qint64 value = message->value;
    Registry& r = openPorts();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.ports.constFind(port);
    if (it == r.ports.cend()) return false;
    std::shared_ptr<State> state = it.value();
    // The receiver is released only after the port left the registry, so
    // it exists while the lock is held.
    QMetaObject::invokeMethod(
        state->receiver,
        [state, value] {
            if (state->open && state->listener) {
                const Listener listener = state->listener;  // the listener may close the port
                listener(value);
            }
        },
        Qt::QueuedConnection);
    return true;
}

int HotkeyReceivePort::openCount() {
    std::lock_guard<std::mutex> lock(openPorts().mutex);
    return static_cast<int>(openPorts().ports.size());
}

}  // namespace varnel
