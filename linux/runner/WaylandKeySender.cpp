/*
 * Turns paste shortcuts and text into key events on a virtual keyboard whose keymap is built here.
 * The constructor uploads a keymap of fixed keys and base characters; codes_ then maps each
 * character to its key, and chars_ keeps their order. sendKey() taps fixed keys, while type()
 * first lets ensureChars() extend the keymap and, if it changed, waits kSettle before tapping.
 * Neither checks wokeAt_, so the pause after a plain wake() is left to the caller.
 */
#include "WaylandKeySender.h"

#include "PasteScheduler.h"
#include "WaylandPasteSession.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

namespace varnel {

namespace {
// Evdev codes (the XKB code less 8) of the fixed keys; the characters
// follow from kFirstChar.
enum FixedKey : quint32 {
    // The order must match kFixedSyms, and keymapText() names the first three as <K1> to <K3> in
    // its modifier maps. A new fixed key needs an entry at the same place in both lists.
    kShift = 1,
    kControl,
    kSuper,
    kV,
    kInsert,
    kReturn,
    kLeft,
    kBackSpace,
    kFirstChar,
};
const char* const kFixedSyms[] = {"Shift_L", "Control_L", "Super_L", "v", "Insert", "Return", "Left", "BackSpace"};
// X clients (XWayland's) see key codes up to 255 only.
constexpr quint32 kLastCode = 255 - 8;
// Bits of the real XKB modifiers: Shift is 0, Control 2 and Mod4 6. They have to agree with the
// modifier maps in keymapText().
constexpr quint32 kShiftMask = 1u << 0;
constexpr quint32 kControlMask = 1u << 2;
constexpr quint32 kSuperMask = 1u << 6;
constexpr quint32 kPressed = 1;

// The characters every keymap holds: printable ASCII, Russian, the
// typographic punctuation of dictated text.
QList<char32_t> baseChars() {
    QList<char32_t> out;
    for (char32_t c = 0x20; c < 0x7f; ++c) {
        if (c != U'v') out << c;
    }
    // This range covers the letters from А to я but not Ё and ё, which are therefore listed below.
    for (char32_t c = 0x410; c <= 0x44f; ++c) out << c;
    for (char32_t c : {U'Ё', U'ё', U'«', U'»', U'—', U'–', U'…', U'’', U'‘', U'“', U'”', U'„', U'№', U'\n', U'\t'})
        out << c;
    return out;
}

QByteArray keysymName(char32_t c) {
    // A line break is typed as the Return key; the keysym lookup would give Linefeed for it.
    if (c == U'\n') return "Return";
    if (c == U'\t') return "Tab";
    const xkb_keysym_t sym = xkb_utf32_to_keysym(c);
    char name[64];
    if (sym == XKB_KEY_NoSymbol || xkb_keysym_get_name(sym, name, sizeof name) <= 0) {
        // XKB also accepts a code point as a symbol name: U+20BD becomes U20BD.
        return QByteArray("U") + QByteArray::number(quint32(c), 16).toUpper();
    }
    return QByteArray(name);
}
}  // namespace

WaylandKeySender::WaylandKeySender(WaylandPasteSession& session, PasteScheduler& scheduler)
    : session_(session), scheduler_(scheduler) {
    // Without the manager or a seat keyboard_ stays null. The public methods test for that;
    // uploadKeymap(), tap() and press() rely on it being set.
    if (!session_.keyboardManager() || !session_.seat()) return;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(session_.keyboardManager(), session_.seat());
    chars_ = baseChars();
    uploadKeymap();
}

WaylandKeySender::~WaylandKeySender() {
    if (keyboard_) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        session_.flush();
    }
}

QByteArray WaylandKeySender::keymapText(const QList<char32_t>& chars, QHash<char32_t, quint32>* codes) {
    QByteArray keycodes = "xkb_keycodes \"varnel\" {\n minimum = 8;\n maximum = 255;\n";
    QByteArray symbols = "xkb_symbols \"varnel\" {\n";
    auto addKey = [&](quint32 code, const QByteArray& sym) {
        const QByteArray name = "<K" + QByteArray::number(code) + ">";
        keycodes += " " + name + " = " + QByteArray::number(code + 8) + ";\n";
        symbols += " key " + name + " { [ " + sym + " ] };\n";
    };
    // Fixed keys take codes 1 to 8 and characters start at 9. In the keymap each code is 8 higher:
    // the space, first of the base set, is <K9> = 17. Each key has a single symbol, so a capital
    // letter needs no Shift.
    for (quint32 i = 0; i < kFirstChar - 1; ++i) addKey(i + 1, kFixedSyms[i]);
    symbols += " modifier_map Shift { <K1> };\n modifier_map Control { <K2> };\n modifier_map Mod4 { <K3> };\n";
    quint32 code = kFirstChar;
    for (char32_t c : chars) {
        // Characters beyond the last code get no key and no entry in codes, and type() passes over
        // them.
        if (code > kLastCode) break;
        addKey(code, keysymName(c));
        if (codes) codes->insert(c, code);
        ++code;
    }
    keycodes += "};\n";
    symbols += "};\n";
    return "xkb_keymap {\n" + keycodes + "xkb_types \"varnel\" { include \"complete\" };\n" +
           "xkb_compat \"varnel\" { include \"complete\" };\n" + symbols + "};\n";
}

void WaylandKeySender::uploadKeymap() {
    codes_.clear();
    QByteArray text = keymapText(chars_, &codes_);
    text.append('\0');  // the compositor reads it as a C string
    const int fd = memfd_create("varnel-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return;
    if (::write(fd, text.constData(), size_t(text.size())) != text.size()) {
        ::close(fd);
        return;
    }
    // The seals fix size and content, so nobody can shrink or alter the file while others have it
    // mapped.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    // libwayland duplicates the descriptor when it queues the request, so ours can be closed
    // before wake() flushes. The size includes the final zero byte.
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, quint32(text.size()));
    ::close(fd);
    wake();
}

// Returns true when a new keymap was sent, which tells the caller to wait before the next key.
bool WaylandKeySender::ensureChars(const QList<char32_t>& chars) {
    QList<char32_t> lacking;
    for (char32_t c : chars) {
        if (!codes_.contains(c) && !lacking.contains(c)) lacking << c;
    }
    if (lacking.isEmpty()) return false;
    // 247 - 9 + 1 = 239 keys for characters. The base set takes 173, which leaves 66 for others
    // before the list is rebuilt.
    const qsizetype room = qsizetype(kLastCode - kFirstChar + 1);
    if (chars_.size() + lacking.size() > room) {
        // Full: this text's characters first, then as much of the base set
        // as still fits.
        chars_.clear();
        for (char32_t c : chars) {
            if (!chars_.contains(c)) chars_ << c;
        }
        for (char32_t c : baseChars()) {
            if (chars_.size() >= room) break;
            if (!chars_.contains(c)) chars_ << c;
        }
    } else {
        // Appending keeps the codes already handed out; only the rebuild above assigns them anew.
        chars_ += lacking;
    }
    uploadKeymap();
    return true;
}

void WaylandKeySender::wake() {
    if (!keyboard_) return;
    // An all-zero modifier state presses nothing, yet is an event from this keyboard.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    session_.flush();
    wokeAt_ = scheduler_.now();
}

void WaylandKeySender::press(quint32 code, bool down) {
    zwp_virtual_keyboard_v1_key(keyboard_, WaylandPasteSession::nowMs(), code, down ? kPressed : 0);
}

// For Ctrl+Shift+V the mask is 4 | 1 = 5: keys 1 and 2 go down, the mask is set, key 4 is tapped,
// the keys go up and the mask is cleared. Leaving out the last step would keep the modifiers on
// for the keys that follow.
void WaylandKeySender::tap(quint32 code, quint32 mods) {
    const std::pair<quint32, quint32> modKeys[] = {{kShiftMask, kShift}, {kControlMask, kControl}, {kSuperMask, kSuper}};
    for (const auto& [mask, key] : modKeys) {
        if (mods & mask) press(key, true);
    }
    if (mods) zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
    press(code, true);
    press(code, false);
    for (const auto& [mask, key] : modKeys) {
        if (mods & mask) press(key, false);
    }
    if (mods) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
}

bool WaylandKeySender::sendKey(PasteKey key) {
    if (!keyboard_) return false;
    switch (key) {
    case PasteKey::CtrlV: tap(kV, kControlMask); break;
    case PasteKey::ShiftInsert: tap(kInsert, kShiftMask); break;
    case PasteKey::CtrlShiftV: tap(kV, kControlMask | kShiftMask); break;
    case PasteKey::Return: tap(kReturn, 0); break;
    case PasteKey::CtrlReturn: tap(kReturn, kControlMask); break;
    case PasteKey::SuperReturn: tap(kReturn, kSuperMask); break;
    case PasteKey::ShiftLeft: tap(kLeft, kShiftMask); break;
    case PasteKey::BackSpace: tap(kBackSpace, 0); break;
    }
    session_.flush();
    return true;
}

// Without a keyboard nothing is typed, but sent still runs, on a later turn. With a keyboard and
// an unchanged keymap, sent runs before this method returns, so callers must be ready for both.
void WaylandKeySender::type(const QStringList& graphemes, quint64, std::function<void()> sent) {
    if (!keyboard_) {
        scheduler_.schedule(0.0, std::move(sent));
        return;
    }
    QList<char32_t> chars;
    for (const QString& g : graphemes) {
        for (char32_t c : g.toUcs4()) chars << c;
    }
    auto send = [this, chars, sent = std::move(sent)] {
        for (char32_t c : chars) {
            // The code is looked up at sending time, after any rebuild of the keymap.
            if (const auto it = codes_.constFind(c); it != codes_.constEnd()) tap(*it, 0);
        }
        // The compositor has the keys before the caller goes on.
        session_.roundtrip();
        sent();
    };
    if (ensureChars(chars)) {
        scheduler_.schedule(kSettle, std::move(send));
        return;
    }
    send();
}

void WaylandKeySender::finishTyping(quint64, std::function<void()> done) {
    // Nothing to put back: the keymap stays for the next text.
    scheduler_.schedule(0.0, std::move(done));
}

}  // namespace varnel
