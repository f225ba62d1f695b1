#pragma once

#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// Text on the system clipboard (and the primary selection where the system
// has one), for the language-model context. Both give none when there is no
// text or it cannot be read in time; neither fails.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    // The clipboard's text, trimmed, or none.
    virtual QFuture<std::optional<QString>> getText() = 0;
    // The selected text, or none.
    virtual QFuture<std::optional<QString>> getPrimarySelection() = 0;
};

}  // namespace varnel
