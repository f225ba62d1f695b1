/*
 * Maps enumeration values to fixed texts or groups through one switch per function. The switches
 * have no default case, so compilers that warn about unhandled enumerators can point out a newly
 * added value.
 */
#include "core/enums/Enums.h"

namespace varnel {

QString appRoutePath(AppRoute route) {
    switch (route) {
        case AppRoute::settings: return QStringLiteral("/settings");
        case AppRoute::history: return QStringLiteral("/history");
    }
    // Reached only by a number cast to AppRoute that matches no enumerator; the result is then a
    // null string.
    return QString();
}

AppRouteGroup appRouteGroup(AppRoute route) {
    switch (route) {
        case AppRoute::settings: return AppRouteGroup::configure;
        case AppRoute::history: return AppRouteGroup::activity;
    }
    // A value outside the enumeration falls into the configure group, as settings does.
    return AppRouteGroup::configure;
}

QString deviceProfileText(DeviceProfile profile) {
    switch (profile) {
        case DeviceProfile::lowEnd: return QStringLiteral("low-end");
        case DeviceProfile::midRange: return QStringLiteral("mid-range");
        case DeviceProfile::highEnd: return QStringLiteral("high-end");
    }
    return QString();
}

QString exportFormatExtension(ExportFormat format) {
    switch (format) {
        case ExportFormat::txt: return QStringLiteral(".txt");
        case ExportFormat::markdown: return QStringLiteral(".md");
        case ExportFormat::pdf: return QStringLiteral(".pdf");
    }
    return QString();
}

}  // namespace varnel
