#include "stt/PartialResult.h"

#include "stt/NumberText.h"

namespace varnel {

QString PartialResult::toString() const {
    return QStringLiteral("PartialResult(\"") + text + QStringLiteral("\", conf=") + fixedText(confidence, 2) +
           QStringLiteral(", stable=") + (isStable ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(")");
}

}  // namespace varnel
