#pragma once

#include <QList>

namespace varnel {

// The language model's idle-timeout choice of the settings: 1, 2, 5, 10 and
// 30 minutes. The selected position follows the coordinator's timeout and
// is computed again whenever that value (or the coordinator) changes.
class LlmIdleTimeoutField {
public:
    static const QList<int>& choicesMinutes();
    // The index of the timeout among the choices; 2 (5 minutes) when it is
    // not one of them.
    static int positionFor(int idleTimeoutMinutes);
};

}  // namespace varnel
