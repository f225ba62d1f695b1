#pragma once

#include "llm/ContextSnapshot.h"

#include <QFuture>
#include <memory>

namespace varnel {

class ActiveWindowPort;
class ClipboardPort;

// Gathers the free-form modes' context: the clipboard, the front window's
// title and the selection, asked at once; as slow as the slowest port (each
// has its own wait). Never fails: a port that fails gives none for its part.
class ContextAwareness {
public:
    ContextAwareness(std::shared_ptr<ClipboardPort> clipboard, std::shared_ptr<ActiveWindowPort> activeWindow);
    QFuture<ContextSnapshot> gather();

private:
    std::shared_ptr<ClipboardPort> clipboard_;
    std::shared_ptr<ActiveWindowPort> activeWindow_;
};

}  // namespace varnel
