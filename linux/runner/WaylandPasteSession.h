#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;
class QSocketNotifier;

namespace varnel {

// A Wayland connection of the paste's own (the program's windows stay on
// XWayland), with the seat and the compositor's virtual-keyboard and
// data-control managers when it offers them. Its events are read on the main
// loop.
class WaylandPasteSession {
public:
    // display: a socket name or path; empty takes $WAYLAND_DISPLAY. nullptr
    // when no compositor answers.
    static std::unique_ptr<WaylandPasteSession> open(const QByteArray& display = QByteArray());
    ~WaylandPasteSession();
    WaylandPasteSession(const WaylandPasteSession&) = delete;
    WaylandPasteSession& operator=(const WaylandPasteSession&) = delete;

    // Keys and the clipboard both work through this compositor.
    bool canPaste() const { return seat_ && keyboardManager_ && dataControl_; }
    // What the compositor lacks for the paste, for the log ("" when nothing).
    QString missing() const;

    wl_display* display() const { return display_; }
    wl_seat* seat() const { return seat_; }
    zwp_virtual_keyboard_manager_v1* keyboardManager() const { return keyboardManager_; }
    zwlr_data_control_manager_v1* dataControl() const { return dataControl_; }

    // Sends the requests made so far.
    void flush();
    // Waits until the compositor has handled every request made so far.
    bool roundtrip();
    // Milliseconds of the monotonic clock, the time of key events.
    static quint32 nowMs();

private:
    WaylandPasteSession() = default;
    void readEvents();
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void globalRemove(void* data, wl_registry* registry, uint32_t name);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
    zwlr_data_control_manager_v1* dataControl_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace varnel
