/*
 * Keeps the given profile source and logs one line; the source is not called during construction.
 */
#include "runtime/standins/SystemRequirementsChecker.h"

#include "core/AppLog.h"

namespace varnel {

SystemRequirementsChecker::SystemRequirementsChecker(DeviceProfileSource source) : source_(std::move(source)) {
    AppLog::log(QStringLiteral("[SystemRequirementsChecker] инициализирован (platform=linux)"), QStringLiteral("setup"));
}

}  // namespace varnel
