#include "WaylandPasteDesktop.h"

#include "PasteScheduler.h"
#include "WaylandKeySender.h"

namespace varnel {

WaylandPasteDesktop::WaylandPasteDesktop(WaylandKeySender& keys, PasteScheduler& scheduler)
    : keys_(keys), scheduler_(scheduler) {}

quint64 WaylandPasteDesktop::activeWindow() {
    const double woke = keys_.wokeAt();
    return woke >= 0.0 && scheduler_.now() - woke < WaylandKeySender::kSettle ? 0 : kFocused;
}

void WaylandPasteDesktop::activate(quint64) {
    // The user's own keyboard may have typed since our last keys: the
    // compositor then hands our keymap to the focused program again.
    keys_.wake();
}

}  // namespace varnel
