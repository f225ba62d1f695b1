#include "XTestKeySender.h"

#include "IgnoredXErrors.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

namespace varnel {

namespace {
struct Chord {
    KeySym key;
    std::vector<KeySym> modifiers;
    // Shift comes as a latched modifier rather than a Shift key press:
    // where Control+Shift switches the layout, pressing both keys would
    // switch the user's layout before the key arrives.
    bool latchShift = false;
};

Chord chordOf(PasteKey key) {
    switch (key) {
    case PasteKey::CtrlV: return {XK_v, {XK_Control_L}};
    case PasteKey::ShiftInsert: return {XK_Insert, {XK_Shift_L}};
    case PasteKey::CtrlShiftV: return {XK_v, {XK_Control_L}, true};
    case PasteKey::Return: return {XK_Return, {}};
    case PasteKey::CtrlReturn: return {XK_Return, {XK_Control_L}};
    case PasteKey::SuperReturn: return {XK_Return, {XK_Super_L}};
    case PasteKey::ShiftLeft: return {XK_Left, {XK_Shift_L}};
    case PasteKey::BackSpace: return {XK_BackSpace, {}};
    }
    return {NoSymbol, {}};
}
// What each key code types in the keyboard's active group, plain and with
// Shift, and the codes without any symbol. The target reads a key code in
// the group the user has active (a second layout included), so the first
// group alone would type the wrong characters.
struct XTestKeyTable {
    std::unordered_map<unsigned long, std::pair<unsigned char, bool>> keys;  // keysym → code, shifted
    std::vector<unsigned char> spare;
};

XTestKeyTable xtestActiveKeys(Display* dpy) {
    XTestKeyTable table;
    int minCode = 0, maxCode = 0, per = 0;
    XDisplayKeycodes(dpy, &minCode, &maxCode);
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
    if (!syms) return table;
    XkbStateRec state{};
    XkbDescPtr xkb = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
    const bool haveXkb = xkb && XkbGetState(dpy, XkbUseCoreKbd, &state) == Success;
    for (int code = minCode; code <= maxCode; ++code) {
        const KeySym* row = syms + (code - minCode) * per;
        bool empty = true;
        for (int j = 0; j < per; ++j) empty &= row[j] == NoSymbol;
        if (empty) {
            table.spare.push_back(static_cast<unsigned char>(code));
            continue;
        }
        // Only the plain and shifted levels: other levels need modifiers
        // that differ from layout to layout.
        for (int level = 0; level < 2; ++level) {
            KeySym ks = NoSymbol;
            if (haveXkb) {
                unsigned int consumed = 0;
                const unsigned int mods = XkbBuildCoreState(level == 1 ? ShiftMask : 0, state.group);
                if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), mods, &consumed, &ks)) ks = NoSymbol;
                // A key Shift does not change types the same either way.
                if (level == 1 && !(consumed & ShiftMask)) ks = NoSymbol;
            } else if (level < per) {
                ks = row[level];
            }
            if (ks != NoSymbol && !table.keys.count(ks)) table.keys[ks] = {static_cast<unsigned char>(code), level == 1};
        }
    }
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    XFree(syms);
    return table;
}
}  // namespace

struct XTestKeySender::Typing {
    std::vector<unsigned long> keysyms;
    size_t pos = 0;
    quint64 window = 0;
    std::function<void()> sent;
};

XTestKeySender::XTestKeySender(PasteScheduler& scheduler, const QByteArray& displayName, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {
    dpy_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!dpy_) return;
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(dpy_, &event, &error, &major, &minor);
    wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    netWmPing_ = XInternAtom(dpy_, "_NET_WM_PING", False);
    // A target answers a ping on the root window, some toolkits for
    // structure, others for substructure listeners.
    XSelectInput(dpy_, DefaultRootWindow(dpy_), StructureNotifyMask | SubstructureNotifyMask);
    XFlush(dpy_);
    notifier_ = new QSocketNotifier(ConnectionNumber(dpy_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &XTestKeySender::readEvents);
    // Xlib may have queued events while waiting for a reply; the socket
    // then has nothing more to say about them.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (XQLength(dpy_) > 0) readEvents();
        });
    }
}

XTestKeySender::~XTestKeySender() {
    if (!dpy_) return;
    // A run cut short still leaves the keyboard map as it was.
    if (!changed_.empty()) {
        std::vector<std::pair<unsigned char, unsigned long>> empty;
        for (unsigned char code : changed_) empty.emplace_back(code, NoSymbol);
        bindSpares(empty);
    }
    delete notifier_;
    notifier_ = nullptr;
    XCloseDisplay(dpy_);
}

std::vector<unsigned long> XTestKeySender::keysymsFor(const QString& grapheme) {
    if (grapheme == QLatin1String("\r\n")) return {XK_Return};
    std::vector<unsigned long> out;
    for (const char32_t cp : grapheme.toUcs4()) {
        if (cp == U'\n' || cp == U'\r') out.push_back(XK_Return);
        else if (cp == U'\t') out.push_back(XK_Tab);
        else if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) continue;
        else if (cp < 0x100) out.push_back(cp);  // Latin-1 keysyms are the code points
        else out.push_back(0x01000000UL | cp);
    }
    return out;
}

void XTestKeySender::releaseHeldModifiers() {
    char keys[32];
    XQueryKeymap(dpy_, keys);
    XModifierKeymap* map = XGetModifierMapping(dpy_);
    if (!map) return;
    std::set<KeyCode> released;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code == 0 || released.count(code)) continue;
        if (keys[code / 8] & (1 << (code % 8))) {
            XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
            released.insert(code);
        }
    }
    XFreeModifiermap(map);
}

bool XTestKeySender::sendKey(PasteKey key) {
    if (!isAvailable()) return false;
    const Chord chord = chordOf(key);
    // The key that gives the keysym in the active group; where that group
    // has none (Latin "v" with a Cyrillic layout), the first group's key, by
    // which programs match their shortcuts under any layout.
    const XTestKeyTable table = xtestActiveKeys(dpy_);
    KeyCode code = 0;
    if (auto it = table.keys.find(chord.key); it != table.keys.end() && !it->second.second) code = it->second.first;
    if (code == 0) code = XKeysymToKeycode(dpy_, chord.key);
    if (code == 0) return false;
    std::vector<KeyCode> modifiers;
    for (KeySym m : chord.modifiers) {
        const KeyCode mc = XKeysymToKeycode(dpy_, m);
        if (mc == 0) return false;
        modifiers.push_back(mc);
    }
    releaseHeldModifiers();
    for (KeyCode mc : modifiers) XTestFakeKeyEvent(dpy_, mc, True, CurrentTime);
    // A latch lasts for the next key only; without the keyboard extension
    // Shift is pressed as a key.
    KeyCode shiftKey = 0;
    if (chord.latchShift && !XkbLatchModifiers(dpy_, XkbUseCoreKbd, ShiftMask, ShiftMask)) {
        shiftKey = XKeysymToKeycode(dpy_, XK_Shift_L);
        if (shiftKey != 0) XTestFakeKeyEvent(dpy_, shiftKey, True, CurrentTime);
    }
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    if (shiftKey != 0) XTestFakeKeyEvent(dpy_, shiftKey, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
    XFlush(dpy_);
    return true;
}

void XTestKeySender::beginRun() {
    inRun_ = true;
    mapped_.clear();
    spare_.clear();
    bound_.clear();
    onCode_.clear();
    settled_.clear();
    nextSpare_ = 0;
    XTestKeyTable table = xtestActiveKeys(dpy_);
    mapped_ = std::move(table.keys);
    spare_ = std::move(table.spare);
    shiftCode_ = XKeysymToKeycode(dpy_, XK_Shift_L);
    if (shiftCode_ == 0) {
        // Without a Shift key the shifted levels go through spare codes.
        for (auto it = mapped_.begin(); it != mapped_.end();) it = it->second.second ? mapped_.erase(it) : ++it;
    }
}

void XTestKeySender::type(const QStringList& graphemes, quint64 targetWindow, std::function<void()> sent) {
    if (!isAvailable()) {
        sent();  // keys that cannot be made are skipped
        return;
    }
    if (!inRun_) beginRun();
    auto typing = std::make_shared<Typing>();
    for (const QString& g : graphemes) {
        for (unsigned long ks : keysymsFor(g)) typing->keysyms.push_back(ks);
    }
    typing->window = targetWindow;
    typing->sent = std::move(sent);
    releaseHeldModifiers();
    continueTyping(typing);
}

void XTestKeySender::bindSpares(const std::vector<std::pair<unsigned char, unsigned long>>& binds) {
    // Every change makes each client (the window manager too) re-read the
    // map: one change per run of consecutive codes.
    std::vector<std::pair<unsigned char, unsigned long>> sorted = binds;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i + 1;
        while (j < sorted.size() && sorted[j].first == sorted[j - 1].first + 1) ++j;
        std::vector<KeySym> syms;
        for (size_t k = i; k < j; ++k) syms.insert(syms.end(), {sorted[k].second, sorted[k].second});
        XChangeKeyboardMapping(dpy_, sorted[i].first, 2, syms.data(), static_cast<int>(j - i));
        i = j;
    }
}

void XTestKeySender::continueTyping(const std::shared_ptr<Typing>& typing) {
    std::vector<unsigned long>& syms = typing->keysyms;
    const size_t begin = typing->pos;
    size_t end = begin;
    std::vector<std::pair<unsigned char, unsigned long>> binds;
    for (; end < syms.size(); ++end) {
        const unsigned long ks = syms[end];
        if (mapped_.count(ks)) continue;
        if (auto b = bound_.find(ks); b != bound_.end()) {
            settled_.erase(b->second);  // in use again: not to be rebound in this batch
            continue;
        }
        if (spare_.empty()) {
            syms[end] = NoSymbol;  // nowhere to put it: skipped
            continue;
        }
        unsigned char code = 0;
        if (nextSpare_ < spare_.size()) {
            code = spare_[nextSpare_++];
        } else if (!settled_.empty()) {
            // A code whose keys the target has read takes the new keysym.
            code = *settled_.begin();
            settled_.erase(settled_.begin());
            bound_.erase(onCode_[code]);
        } else {
            break;
        }
        bound_[ks] = code;
        onCode_[code] = ks;
        changed_.insert(code);
        binds.emplace_back(code, ks);
    }
    // The map changes go before the keys that use them, on this one
    // connection, so the server applies them in that order.
    bindSpares(binds);
    for (size_t i = begin; i < end; ++i) {
        const unsigned long ks = syms[i];
        if (ks == NoSymbol) continue;
        unsigned char code = 0;
        bool shifted = false;
        if (auto m = mapped_.find(ks); m != mapped_.end()) {
            code = m->second.first;
            shifted = m->second.second;
        } else {
            code = bound_.at(ks);
        }
        if (shifted) XTestFakeKeyEvent(dpy_, shiftCode_, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(dpy_, shiftCode_, False, CurrentTime);
    }
    // A round trip: the server has taken the keys (and stamped them) before
    // the caller's pause starts, so a typing effect's pause holds between
    // the key events themselves, also behind a busy server.
    XSync(dpy_, False);
    typing->pos = end;
    if (end >= syms.size()) {
        typing->sent();
        return;
    }
    // Every spare code is taken: they are bound anew once the target has
    // read the keys sent on them.
    whenTargetRead(typing->window, [this, typing] {
        for (const auto& [ks, code] : bound_) settled_.insert(code);
        continueTyping(typing);
    });
}

void XTestKeySender::finishTyping(quint64 targetWindow, std::function<void()> done) {
    if (!isAvailable() || !inRun_) {
        done();
        return;
    }
    inRun_ = false;
    if (changed_.empty()) {
        done();
        return;
    }
    whenTargetRead(targetWindow, [this, done = std::move(done)] {
        std::vector<std::pair<unsigned char, unsigned long>> empty;
        for (unsigned char code : changed_) empty.emplace_back(code, NoSymbol);
        bindSpares(empty);
        changed_.clear();
        bound_.clear();
        onCode_.clear();
        settled_.clear();
        XFlush(dpy_);
        done();
    });
}

bool XTestKeySender::supportsPing(quint64 window) {
    if (window == 0) return false;
    IgnoredXErrors guard(dpy_);
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(dpy_, static_cast<Window>(window), &protocols, &count) && protocols) {
        for (int i = 0; i < count; ++i) found |= protocols[i] == netWmPing_;
        XFree(protocols);
    }
    return found;
}

void XTestKeySender::whenTargetRead(quint64 window, std::function<void()> fn) {
    const unsigned long id = nextPing_++;
    pings_[id] = std::move(fn);
    if (supportsPing(window)) {
        // X delivers a client's events in order, and the answer comes from
        // the target's own event handling: once it is back, every key sent
        // before has been handled.
        IgnoredXErrors guard(dpy_);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = static_cast<Window>(window);
        ev.xclient.message_type = wmProtocols_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(netWmPing_);
        ev.xclient.data.l[1] = static_cast<long>(id);
        ev.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(dpy_, static_cast<Window>(window), False, NoEventMask, &ev);
        XFlush(dpy_);
    }
    // No answer (no ping support, a hung target): assume it read after the
    // limit.
    scheduler_.schedule(kReadWaitLimit, [this, alive = std::weak_ptr<char>(alive_), id] {
        if (!alive.lock()) return;  // a timer outliving the sender does nothing
        auto it = pings_.find(id);
        if (it == pings_.end()) return;
        auto f = std::move(it->second);
        pings_.erase(it);
        f();
    });
}

void XTestKeySender::readEvents() {
    while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != ClientMessage || ev.xclient.message_type != wmProtocols_ ||
            static_cast<unsigned long>(ev.xclient.data.l[0]) != netWmPing_) {
            continue;
        }
        // Other pings (the window manager's) are answered to the root too.
        auto it = pings_.find(static_cast<unsigned long>(ev.xclient.data.l[1]));
        if (it == pings_.end()) continue;
        auto f = std::move(it->second);
        pings_.erase(it);
        f();
    }
}

}  // namespace varnel
