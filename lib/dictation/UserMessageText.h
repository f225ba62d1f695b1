#pragma once

#include <QString>

namespace varnel {

// The dictation flow's messages to the user are kept in Russian, as the log
// and the history know them; the screens show them in the interface
// language through this table. A message it does not know stands as it is.
class UserMessageText {
public:
    static QString forInterface(const QString& message, bool russian);
};

}  // namespace varnel
