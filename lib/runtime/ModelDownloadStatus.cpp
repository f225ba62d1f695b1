/*
 * Builds the text form of a download status through TextForm, as "received/total bytes", and adds
 * the error field when one is set.
 */
#include "runtime/ModelDownloadStatus.h"

#include "core/text/TextForm.h"

namespace varnel {

QString ModelDownloadStatus::toString() const {
    TextForm form(QStringLiteral("ModelDownloadStatus"));
    form.item(entry.id)
        .field(QStringLiteral("state"), enumName(state))
        .item(QString::number(receivedBytes) + u'/' + QString::number(totalBytes) + QStringLiteral(" bytes"));
    if (error) form.field(QStringLiteral("error"), *error);
    return form.toString();
}

}  // namespace varnel
