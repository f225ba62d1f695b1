#pragma once

#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// Text on the system clipboard (and the primary selection where the system
// has one), for the language-model context.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    virtual QFuture<std::optional<QString>> readText() = 0;
    virtual QFuture<std::optional<QString>> readPrimarySelection() = 0;
};

}  // namespace varnel
