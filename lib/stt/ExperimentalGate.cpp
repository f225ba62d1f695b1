/*
 * Answers whether an engine type may be built, and logs the answer for experimental types.
 */
#include "stt/ExperimentalGate.h"

#include "core/FileLogger.h"
#include "core/enums/EnumSupport.h"

namespace varnel {

bool ExperimentalGate::allows(SttEngineType type) const {
    if (!isExperimental(type)) return true;
    if (logger_) {
        // The answer is the flag itself, so one text serves both fields of the line.
        const QString b = flag_ ? QStringLiteral("true") : QStringLiteral("false");
        logger_->log(QStringLiteral("ExperimentalGate"),
                     QStringLiteral("type=") + enumName(type) + QStringLiteral(" allowed=") + b + QStringLiteral(" (flag=") + b +
                         QStringLiteral(")"));
    }
    return flag_;
}

}  // namespace varnel
