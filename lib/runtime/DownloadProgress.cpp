/*
 * Renders a progress report as one line of text, with sizes and rate in megabytes.
 */
#include "runtime/DownloadProgress.h"

#include "core/text/TextForm.h"

namespace varnel {

QString DownloadProgress::toString() const {
    TextForm form(QStringLiteral("DownloadProgress"));
    form.item(componentId)
        .item(formatFixed(bytesToMb(downloadedBytes), 1) + u'/' + formatFixed(bytesToMb(totalBytes), 1) +
              QStringLiteral(" MB"))
        .item(formatFixed(bytesPerSecond / 1024.0 / 1024.0, 2) + QStringLiteral(" MB/s"))
        .field(QStringLiteral("state"), enumName(state));
    // The first attempt has retry 0 and leaves the field out, so its line ends with the state.
    if (retry >= 1) form.field(QStringLiteral("retry"), retry);
    return form.toString();
}

}  // namespace varnel
