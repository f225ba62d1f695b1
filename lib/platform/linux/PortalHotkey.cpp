/*
 * Serves one global hotkey through the desktop portal and falls back to another HotkeyPort when
 * the portal is absent or refuses. initialize probes the portal once and subscribes to its
 * signals; registerHotkey then drops the old session and lets bind create a new one and attach the
 * shortcut, two requests answered asynchronously. After that onActivated and onDeactivated pass
 * presses and releases to the stored handlers. session_ and bound_ describe the portal side, while
 * onFallback_ tells which side the error, permission and unregister calls must ask.
 */
#include "platform/linux/PortalHotkey.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/InputRoads.h"
#include "platform/linux/PortalRequest.h"
#include "platform/linux/PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPromise>
#include <QRegularExpression>

namespace varnel {

namespace {
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kPortalHotkeyPrefix = QStringLiteral("[PortalHotkey] ");

void printPortalHotkey(const QString& line) { AppLog::debugPrint(kPortalHotkeyPrefix + line); }

// The bound shortcuts of a response, by id.
QMap<QString, QVariantMap> shortcutsOf(const QVariant& value) {
    QMap<QString, QVariantMap> out;
    QList<PortalShortcut> list;
    // A nested value from the bus can still be an undecoded QDBusArgument, which needs qdbus_cast;
    // otherwise the list is read directly. A missing value gives an empty map, which bind treats
    // as not bound.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) list = qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    else list = value.value<QList<PortalShortcut>>();
    for (const PortalShortcut& s : list) out.insert(s.id, s.properties);
    return out;
}
}  // namespace

PortalHotkey::PortalHotkey(QDBusConnection bus, std::shared_ptr<HotkeyPort> fallback)
    : bus_(std::move(bus)), fallback_(std::move(fallback)) {
    // The shortcut types must be known to Qt's D-Bus layer before bind puts a list of them into a
    // call.
    PortalShortcut::registerTypes();
}

PortalHotkey::~PortalHotkey() { closeSession(); }

uint PortalHotkey::probe(QDBusConnection bus) { return PortalRequest::interfaceVersion(bus, kShortcutsInterface); }

// Translates the program's notation into the portal's: "Ctrl+Shift+Space" becomes
// "CTRL+SHIFT+space", and "alt+f5" becomes "ALT+F5". Parts are trimmed and lowercased first, so
// the input's case does not matter.
QString PortalHotkey::trigger(const QString& combination) {
    const QStringList parts = combination.split(u'+', Qt::SkipEmptyParts);
    QStringList out;
    for (int i = 0; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed().toLower();
        const bool last = i == parts.size() - 1;
        // Modifier names are translated only in a combination of several parts. A modifier
        // standing alone is the key itself, so "shift" goes on to the last branch and becomes
        // "Shift".
        if (!last || parts.size() > 1) {
            if (part == QLatin1String("ctrl") || part == QLatin1String("control")) { out << QStringLiteral("CTRL"); continue; }
            if (part == QLatin1String("alt") || part == QLatin1String("option")) { out << QStringLiteral("ALT"); continue; }
            if (part == QLatin1String("shift")) { out << QStringLiteral("SHIFT"); continue; }
            if (part == QLatin1String("super") || part == QLatin1String("meta") || part == QLatin1String("cmd") ||
                part == QLatin1String("win") || part == QLatin1String("logo")) {
                out << QStringLiteral("LOGO");
                continue;
            }
        }
        static const QRegularExpression function(QStringLiteral("^f([0-9]{1,2})$"));
        // The one-character test comes first, so the letter "f" stays a letter and only "f" with
        // one or two digits becomes a function key.
        if (part.size() == 1 || part == QLatin1String("space")) out << part;
        else if (const auto m = function.match(part); m.hasMatch()) out << QStringLiteral("F") + m.captured(1);
        else if (part == QLatin1String("enter") || part == QLatin1String("return")) out << QStringLiteral("Return");
        else if (part == QLatin1String("esc") || part == QLatin1String("escape")) out << QStringLiteral("Escape");
        else {
            // Key symbol names: "alt_r" → "Alt_R", "caps_lock" → "Caps_Lock".
            QStringList words = part.split(u'_');
            for (QString& w : words) w[0] = w[0].toUpper();
            if (words.size() == 2 && words[1].size() == 1) words[1] = words[1].toUpper();
            out << words.join(u'_');
        }
    }
    return out.join(u'+');
}

// Before the probe the portal may serve: the registration probes.
bool PortalHotkey::isSupported() const {
    return !initialized_ || version_ > 0 || (fallback_ && fallback_->isSupported());
}

QFuture<void> PortalHotkey::initialize() {
    // The probe and the subscriptions happen once, as a second connect would deliver signals
    // twice. The flag also tells isSupported that version_ now holds an answer, where 0 means no
    // portal.
    if (!initialized_) {
        initialized_ = true;
        version_ = probe(bus_);
        printPortalHotkey(version_ > 0 ? QStringLiteral("портал GlobalShortcuts найден (версия %1)").arg(version_)
                                 : QStringLiteral("портала GlobalShortcuts нет — слушаем клавиатуру"));
        if (version_ > 0) {
            // The slot is named by its signature text, so a change to onActivated's parameters
            // must be repeated here; the compiler does not check it.
            bus_.connect(QString::fromLatin1(PortalRequest::kService), QString::fromLatin1(PortalRequest::kPath), kShortcutsInterface,
                         QStringLiteral("Activated"), this,
                         SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
            bus_.connect(QString::fromLatin1(PortalRequest::kService), QString::fromLatin1(PortalRequest::kPath), kShortcutsInterface,
                         QStringLiteral("Deactivated"), this,
                         SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        }
    }
    // The fallback is initialized even when the portal exists, because the portal may still refuse
    // the combination later.
    return fallback_ ? fallback_->initialize() : readyFuture();
}

QFuture<bool> PortalHotkey::registerHotkey(const QString& combination, Handler onPressed, Handler onReleased) {
    if (disposed_) return readyFuture(false);
    if (!initialized_) initialize();
    // Must come before the handlers are stored, since it clears them. The previous shortcut is
    // gone from here on, even if the new registration fails.
    closeSession();
    onFallback_ = false;
    if (version_ == 0) {
        onFallback_ = true;
        return fallback_ ? fallback_->registerHotkey(combination, std::move(onPressed), std::move(onReleased))
                         : readyFuture(false);
    }
    // An earlier refusal may have left a combination with the fallback; released here, it cannot
    // fire next to the portal's.
    if (fallback_) fallback_->unregister();
    onPressed_ = onPressed;
    onReleased_ = onReleased;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> answer = promise->future();
    // The portal may answer after this object is destroyed. The callbacks test this weak pointer
    // before they touch a member.
    std::weak_ptr<char> alive = alive_;
    // The handlers are captured as copies because a refused bind calls closeSession, which clears
    // the members, and the fallback still needs them.
    bind(combination, [this, alive, promise, combination, onPressed, onReleased](bool ok) {
        if (alive.expired()) {
            // The promise is finished even when the object is gone, so that whoever waits on the
            // future is not left hanging.
            promise->addResult(false);
            promise->finish();
            return;
        }
        if (ok || !fallback_) {
            promise->addResult(ok);
            promise->finish();
            return;
        }
        // The desktop refused: the keyboard listener may still serve.
        onFallback_ = true;
        onPressed_ = nullptr;
        onReleased_ = nullptr;
        fallback_->registerHotkey(combination, onPressed, onReleased)
            .then(this, [promise](bool fallbackOk) {
                promise->addResult(fallbackOk);
                promise->finish();
            });
    });
    return answer;
}

// Calls done with the outcome after one or two requests: CreateSession yields the session path,
// and BindShortcuts needs that path. On failure lastError_ keeps the reason.
void PortalHotkey::bind(const QString& combination, std::function<void(bool)> done) {
    std::weak_ptr<char> alive = alive_;
    QVariantMap options{{QStringLiteral("session_handle_token"), PortalRequest::newToken()}};
    PortalRequest::call(bus_, kShortcutsInterface, QStringLiteral("CreateSession"), {}, options,
                        [this, alive, combination, done](uint response, const QVariantMap& results) {
        if (alive.expired()) return done(false);
        // Kept in the member at once, so that closeSession can close this session if the binding
        // is refused.
        session_ = PortalRequest::pathValue(results.value(QStringLiteral("session_handle")));
        if (response != 0 || session_.isEmpty()) {
            lastError_ = QStringLiteral("GlobalShortcuts: сеанс не создан (%1)").arg(response);
            printPortalHotkey(*lastError_);
            return done(false);
        }
        const QList<PortalShortcut> shortcuts{
            {QString::fromLatin1(kShortcutId),
             {{QStringLiteral("description"), QStringLiteral("Dictation (Varnel)")},
              {QStringLiteral("preferred_trigger"), trigger(combination)}}}};
        PortalRequest::call(bus_, kShortcutsInterface, QStringLiteral("BindShortcuts"),
                            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()}, {},
                            [this, alive, combination, done](uint response, const QVariantMap& results) {
            if (alive.expired()) return done(false);
            const QMap<QString, QVariantMap> bound = shortcutsOf(results.value(QStringLiteral("shortcuts")));
            // Response 0 alone is not enough: the shortcut must also be in the returned list.
            // Response 1 is reported as the user's refusal, other cases with their number.
            if (response != 0 || !bound.contains(QString::fromLatin1(kShortcutId))) {
                lastError_ = response == 1 ? QStringLiteral("GlobalShortcuts: пользователь отказал")
                                           : QStringLiteral("GlobalShortcuts: сочетание не назначено (%1)").arg(response);
                printPortalHotkey(*lastError_);
                closeSession();
                return done(false);
            }
            // Until this point the signal slots ignore events, even those of the new session.
            bound_ = true;
            lastError_.reset();
            InputRoads::instance().setHotkey(InputRoads::Hotkey::portal);
            // The trigger sent was only a preference and the desktop may assign other keys, so its
            // own description is kept. If it gives none, the log shows the requested trigger.
            boundTrigger_ = bound.value(QString::fromLatin1(kShortcutId)).value(QStringLiteral("trigger_description")).toString();
            printPortalHotkey(QStringLiteral("хоткей назначен через портал: %1 (%2)")
                            .arg(combination, boundTrigger_.isEmpty() ? trigger(combination) : boundTrigger_));
            done(true);
        });
    });
}

void PortalHotkey::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    // Drops events that arrive after closeSession, belong to another session or carry another
    // shortcut's id.
    if (!bound_ || session.path() != session_ || id != QLatin1String(kShortcutId)) return;
    printPortalHotkey(QStringLiteral("событие: down"));
    // Calls a local copy, because the handler may itself unregister and so clear onPressed_ while
    // it is still running. An empty handler is skipped.
    if (Handler handler = onPressed_) handler();
}

void PortalHotkey::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    if (!bound_ || session.path() != session_ || id != QLatin1String(kShortcutId)) return;
    printPortalHotkey(QStringLiteral("событие: up"));
    if (Handler handler = onReleased_) handler();
}

// Can be called repeatedly: the local state is reset each time, but Close is sent only while a
// session path is held. The call is not waited for, so bound_ is cleared first to make late events
// harmless.
void PortalHotkey::closeSession() {
    bound_ = false;
    boundTrigger_.clear();
    onPressed_ = nullptr;
    onReleased_ = nullptr;
    if (session_.isEmpty()) return;
    bus_.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(PortalRequest::kService), session_,
                                                  QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
    session_.clear();
}

QFuture<void> PortalHotkey::unregister() {
    closeSession();
    // The fallback is asked only if the last registration went to it; the portal side is already
    // finished by closeSession.
    return fallback_ && onFallback_ ? fallback_->unregister() : readyFuture();
}

std::optional<QString> PortalHotkey::lastError() const {
    // After a switch to the fallback its own error counts, and the portal's refusal is no longer
    // returned.
    if (onFallback_ && fallback_) return fallback_->lastError();
    return lastError_;
}

QFuture<HotkeyPermissionStatus> PortalHotkey::checkPermissionStatus() {
    if (!initialized_) initialize();
    // The desktop's own shortcuts need no access to the keyboard.
    if (version_ > 0 && !onFallback_) return readyFuture(HotkeyPermissionStatus::granted);
    // Reached without a portal or after its refusal; then the fallback's access to the keyboard
    // decides.
    return fallback_ ? fallback_->checkPermissionStatus() : readyFuture(HotkeyPermissionStatus::unknown);
}

// The portal has no part in this call or the next: both go to the fallback, and without one they
// answer false.
QFuture<bool> PortalHotkey::requestSystemPrompt() {
    return fallback_ ? fallback_->requestSystemPrompt() : readyFuture(false);
}

QFuture<bool> PortalHotkey::openPermissionSettings() {
    return fallback_ ? fallback_->openPermissionSettings() : readyFuture(false);
}

void PortalHotkey::dispose() {
    // A second call does nothing. After the first, registerHotkey answers false at once.
    if (disposed_) return;
    disposed_ = true;
    closeSession();
    if (fallback_) fallback_->dispose();
}

}  // namespace varnel
