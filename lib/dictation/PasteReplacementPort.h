#pragma once

#include <QFuture>
#include <QString>

namespace varnel {

// Replaces the text that the shell pasted last (the corrector's second
// phase); yields whether the shell replaced it.
class PasteReplacementPort {
public:
    virtual ~PasteReplacementPort() = default;
    virtual QFuture<bool> replaceRecentPaste(const QString& newText) = 0;
};

}  // namespace varnel
