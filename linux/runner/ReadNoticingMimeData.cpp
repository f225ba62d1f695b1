/*
 * Emits dataRead each time a read of the clipboard data finds a valid value.
 */
#include "ReadNoticingMimeData.h"

namespace varnel {

QVariant ReadNoticingMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    const QVariant data = QMimeData::retrieveData(mimeType, type);
    if (data.isValid()) Q_EMIT dataRead();
    return data;
}

}  // namespace varnel
