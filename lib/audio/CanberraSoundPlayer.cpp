/*
 * Plays a named theme event through libcanberra and turns a failing return code into a
 * VarnelError; one context, kept from the first successful setup, serves later sounds until the
 * destructor.
 */
#include "audio/CanberraSoundPlayer.h"

#include "core/Errors.h"

#include <QGuiApplication>

#include <canberra.h>

namespace varnel {

namespace {
void checkCanberra(int rc) {
    if (rc != CA_SUCCESS) throw VarnelError(QString::fromUtf8(ca_strerror(rc)));
}

QString canberraApplicationId() {
    const QString id = QGuiApplication::desktopFileName();
    return id.isEmpty() ? QStringLiteral("com.varnel.app") : id;
}
}  // namespace

CanberraSoundPlayer::CanberraSoundPlayer() = default;

CanberraSoundPlayer::~CanberraSoundPlayer() {
    if (context_) ca_context_destroy(context_);
}

void CanberraSoundPlayer::play(const QString& eventId) {
    if (!context_) {
        ca_context* context = nullptr;
        checkCanberra(ca_context_create(&context));
        const QByteArray name = QStringLiteral("Varnel").toUtf8();
        const QByteArray id = canberraApplicationId().toUtf8();
        const int rc = ca_context_change_props(context, CA_PROP_APPLICATION_NAME, name.constData(), CA_PROP_APPLICATION_ID,
                                               id.constData(), nullptr);
        // The context is stored only after its properties are set, so a failure here destroys it,
        // throws, and leaves context_ null for the next play to try again.
        if (rc != CA_SUCCESS) {
            ca_context_destroy(context);
            checkCanberra(rc);
        }
        context_ = context;
    }
    const QByteArray event = eventId.toUtf8();
    // The null pointer ends the property list.
    checkCanberra(ca_context_play(context_, 0, CA_PROP_EVENT_ID, event.constData(), nullptr));
}

}  // namespace varnel
