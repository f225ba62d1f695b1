#pragma once

#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// The title of the frontmost window, for the language-model context.
class ActiveWindowPort {
public:
    virtual ~ActiveWindowPort() = default;
    // The front window's title, trimmed, or none; never fails.
    virtual QFuture<std::optional<QString>> getActiveWindowTitle() = 0;
};

}  // namespace varnel
