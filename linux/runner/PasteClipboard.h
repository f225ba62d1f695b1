#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace varnel {

// The clipboard as the paste uses it: plain text only.
class PasteClipboard {
public:
    virtual ~PasteClipboard() = default;
    // The clipboard's plain text; nullopt when it holds none (an image only,
    // nothing at all).
    virtual std::optional<QString> plainText() = 0;
    // Offers text on the clipboard (and the primary selection when
    // primaryToo), then runs then (maybe on a later turn) with whether the
    // clipboard holds it: when false, it still holds what it held before,
    // and paste keys would paste that. Reads of it are reported to the
    // function set by onRead.
    virtual void putText(const QString& text, bool primaryToo, std::function<void(bool onClipboard)> then) = 0;
    // Called at each read of the text last put, with the window the reader
    // asked through (0 when not known); replaces the earlier one.
    virtual void onRead(std::function<void(quint64 requestor)> fn) = 0;
    // Puts the user's earlier text back (clipboard only).
    virtual void restoreText(const QString& text) = 0;
};

}  // namespace varnel
