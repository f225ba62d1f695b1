#include "screens/kit/LlmIdleTimeoutField.h"

namespace varnel {

const QList<int>& LlmIdleTimeoutField::choicesMinutes() {
    static const QList<int> choices{1, 2, 5, 10, 30};
    return choices;
}

int LlmIdleTimeoutField::positionFor(int idleTimeoutMinutes) {
    const qsizetype at = choicesMinutes().indexOf(idleTimeoutMinutes);
    return at < 0 ? 2 : static_cast<int>(at);
}

}  // namespace varnel
