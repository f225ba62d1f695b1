#pragma once

#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// Text on the system clipboard (and the primary selection where the system
// has one), for the language-model context and the notes of kept feedback
// bundles. The reads give none when there is no text or it cannot be read in
// time; they never fail.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    // The clipboard's text, trimmed, or none.
    virtual QFuture<std::optional<QString>> getText() = 0;
    // The selected text, or none.
    virtual QFuture<std::optional<QString>> getPrimarySelection() = 0;
    // Puts text on the clipboard; fails with the reason when it cannot.
    virtual QFuture<void> writeText(const QString& text) = 0;
};

}  // namespace varnel
