#pragma once

#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// The title of the frontmost window, for the language-model context.
class ActiveWindowPort {
public:
    virtual ~ActiveWindowPort() = default;
    virtual QFuture<std::optional<QString>> activeWindowTitle() = 0;
};

}  // namespace varnel
