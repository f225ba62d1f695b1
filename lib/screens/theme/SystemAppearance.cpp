/*
 * Resolves the desktop's light or dark preference into preset_, starting from the palette and then
 * asking the settings portal over the session bus. The constructor subscribes to changes before it
 * sends the asynchronous Read, so a change between the two is not missed. The reply and later
 * signals both end in apply, which emits resolved once for the initial answer and otherwise
 * changed when the preset differs. The event filter follows the palette only while the portal
 * gives no preference.
 */
#include "screens/theme/SystemAppearance.h"

#include "core/AppLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <optional>

namespace varnel {

namespace {

const char* const kPortalService = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kSettingsInterface = "org.freedesktop.portal.Settings";
const char* const kAppearanceNamespace = "org.freedesktop.appearance";
const char* const kColorSchemeKey = "color-scheme";

// The portal wraps the value in one variant more (Read) or not (ReadOne,
// SettingChanged); unwrap them all.
std::optional<uint> colorSchemeOf(QVariant v) {
    // At most four layers come off; a value still wrapped after that fails toUInt below and yields
    // none.
    for (int i = 0; i < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i) v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok) return std::nullopt;
    return scheme;
}

}  // namespace

SystemAppearance::SystemAppearance(QObject* parent) : QObject(parent), preset_(fromPalette()) {
    // A filter on the application object also sees events meant for other objects, hence the
    // watched check in eventFilter.
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued, so resolved is emitted from the event loop after the constructor returns, when
        // the owner has had a chance to connect to it.
        QMetaObject::invokeMethod(this, [this] { apply(std::nullopt, true); }, Qt::QueuedConnection);
        return;
    }
    const bool following = bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                                       SLOT(onSettingChanged(QDBusMessage)));
    if (!following) {
        AppLog::log(QStringLiteral("[SystemAppearance] WARN cannot follow the portal's SettingChanged"), QStringLiteral("ui.theme"),
                    bus.lastError().message(), QString(), kLogWarn);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                       QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(kAppearanceNamespace) << QString::fromLatin1(kColorSchemeKey);
    // The 3000 ms timeout ends the call with an error if the portal stays silent, so apply still
    // runs and resolved is still emitted. As a child of this object the watcher is destroyed with
    // it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        std::optional<uint> scheme;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            scheme = colorSchemeOf(reply.arguments().first());
        } else {
            AppLog::log(QStringLiteral("[SystemAppearance] portal unavailable: ") + reply.errorName(), QStringLiteral("ui.theme"),
                        QString(), QString(), kLogDebug);
        }
        apply(scheme, true);
    });
}

AppThemePreset SystemAppearance::fromPalette() {
    const QPalette palette = QGuiApplication::palette();
    // Lightness runs from 0 to 255, so a mid grey of 128 already counts as light and 127 as dark.
    return palette.color(QPalette::Window).lightness() >= 128 ? AppThemePreset::light : AppThemePreset::dark;
}

void SystemAppearance::onSettingChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    // The slot receives the raw message, so a short one is dropped before its three arguments are
    // read.
    if (args.size() < 3) return;
    if (args[0].toString() != QLatin1String(kAppearanceNamespace) || args[1].toString() != QLatin1String(kColorSchemeKey)) return;
    apply(colorSchemeOf(args[2]), false);
}

// Scheme 1 gives dark and 2 light; 0, another number or none falls back to the palette and clears
// fromPortal_, which lets eventFilter act. The initial call emits resolved even if the preset
// stayed the same, and then leaves changed out.
void SystemAppearance::apply(std::optional<uint> scheme, bool initial) {
    const AppThemePreset before = preset_;
    fromPortal_ = scheme && (*scheme == 1 || *scheme == 2);
    preset_ = fromPortal_ ? (*scheme == 1 ? AppThemePreset::dark : AppThemePreset::light) : fromPalette();
    if (initial && !resolved_) {
        resolved_ = true;
        Q_EMIT resolved();
        return;
    }
    if (preset_ != before) Q_EMIT changed();
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event) {
    // Palette changes before the initial answer need no handling here, because apply reads the
    // palette afresh when it has to fall back.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance() && resolved_ &&
        !fromPortal_) {
        const AppThemePreset next = fromPalette();
        if (next != preset_) {
            preset_ = next;
            Q_EMIT changed();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace varnel
