/*
 * Turns an enumeration's stringified value list into the name texts that enumName and enumFromName
 * match by position.
 */
#include "core/enums/EnumSupport.h"

namespace varnel::enum_detail {

QStringList splitNames(const char* list) {
    QStringList names;
    for (const QString& part : QString::fromLatin1(list).split(QLatin1Char(','))) {
        QString name = part.trimmed();
        // Removes a single underscore: "auto_" becomes "auto".
        if (name.endsWith(QLatin1Char('_'))) name.chop(1);
        names << name;
    }
    return names;
}

}  // namespace varnel::enum_detail
