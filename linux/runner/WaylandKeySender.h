#pragma once

#include "PasteKeys.h"

#include <QByteArray>
#include <QHash>

struct zwp_virtual_keyboard_v1;

namespace varnel {

class PasteScheduler;
class WaylandPasteSession;

// Paste keys and typed text through the compositor's virtual keyboard. One
// keyboard and one keymap serve the whole run: a client drops the key that
// races a keymap it has not taken yet, so the keymap holds every key
// (Latin, Cyrillic, the common punctuation, each character typed so far)
// and changes only for a character it lacks. A change, and the first keys
// after the user's own keyboard was in use, come after wake() and a pause
// that lets the focused client take the keymap.
class WaylandKeySender : public PasteKeys {
public:
    WaylandKeySender(WaylandPasteSession& session, PasteScheduler& scheduler);
    ~WaylandKeySender() override;
    WaylandKeySender(const WaylandKeySender&) = delete;
    WaylandKeySender& operator=(const WaylandKeySender&) = delete;

    bool sendKey(PasteKey key) override;
    void type(const QStringList& graphemes, quint64 targetWindow, std::function<void()> sent) override;
    void finishTyping(quint64 targetWindow, std::function<void()> done) override;

    // Makes this keyboard the seat's active one, so the compositor hands its
    // keymap to the focused client; keys should wait kSettle after it.
    void wake();
    // When the last wake or keymap change happened (the scheduler's clock);
    // negative before any.
    double wokeAt() const { return wokeAt_; }
    static constexpr double kSettle = 0.1;

    // The keymap text for these characters (each on a key of its own, after
    // the modifiers and the paste keys), and the key code of each.
    static QByteArray keymapText(const QList<char32_t>& chars, QHash<char32_t, quint32>* codes);

private:
    bool ensureChars(const QList<char32_t>& chars);
    void uploadKeymap();
    void tap(quint32 code, quint32 mods);
    void press(quint32 code, bool down);

    WaylandPasteSession& session_;
    PasteScheduler& scheduler_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    QList<char32_t> chars_;
    QHash<char32_t, quint32> codes_;
    double wokeAt_ = -1.0;
};

}  // namespace varnel
