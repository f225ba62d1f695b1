/*
 * Joins a stream's code and its message into one readable line.
 */
#include "dictation/StreamControllerError.h"

namespace varnel {

QString StreamControllerError::toString() const {
    return QStringLiteral("StreamControllerError(") + code + QStringLiteral("): ") + message;
}

}  // namespace varnel
