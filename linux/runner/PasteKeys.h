#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace varnel {

// The keys the paste presses. Each is one press and release carrying
// exactly the modifiers its name gives.
enum class PasteKey {
    CtrlV,
    ShiftInsert,
    CtrlShiftV,
    Return,
    CtrlReturn,
    SuperReturn,
    ShiftLeft,
    BackSpace,
};

// Synthetic keyboard input into the window that has the focus.
class PasteKeys {
public:
    virtual ~PasteKeys() = default;
    // False when the key events cannot be made (nothing is sent then).
    virtual bool sendKey(PasteKey key) = 0;
    // Types the user-perceived characters in order into the focused window
    // (targetWindow is the window that should read them). sent runs once all
    // their key events are out, later when the target first has to read
    // earlier keys.
    virtual void type(const QStringList& graphemes, quint64 targetWindow, std::function<void()> sent) = 0;
    // Ends a run of type calls: whatever typing changed for itself is put
    // back once the target has read the keys; then done runs.
    virtual void finishTyping(quint64 targetWindow, std::function<void()> done) = 0;
};

}  // namespace varnel
