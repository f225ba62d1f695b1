/*
 * Arms two one-shot timers whose slots throw the text of an environment variable as a VarnelError,
 * so the error escapes from event delivery and not from the caller.
 */
#include "app/DevErrorHook.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Errors.h"

#include <QCoreApplication>
#include <QTimer>

namespace varnel {

void DevErrorHook::armIfAsked() {
    const QString text = qEnvironmentVariable("VARNEL_DEV_RAISE_IN_SLOT");
    if (text.isEmpty() || !AppPaths::isDevelopmentBuild()) return;
    AppLog::debugPrint(QStringLiteral("[dev] raising in a slot in 2 s and 3 s"));
    // With the application object as context, neither timer fires once that object is destroyed.
    for (int ms : {2000, 3000}) {
        QTimer::singleShot(ms, QCoreApplication::instance(), [text] { throw VarnelError(text); });
    }
}

}  // namespace varnel
