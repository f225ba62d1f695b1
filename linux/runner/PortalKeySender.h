#pragma once

#include "PasteKeys.h"

#include <QDBusConnection>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace varnel {

// Paste keys through the desktop portal's remote desktop session
// ("org.freedesktop.portal.RemoteDesktop": GNOME, KDE), for compositors that
// offer no virtual keyboard to their clients. The session is keyboard only.
// Keys go as key symbols, so the compositor finds them in the layout the user
// has; typed text therefore holds only characters that layout can type.
//
// The consent dialog comes at the first start. A portal of version 2 or
// later also hands out a restore token (the session persists until the user
// revokes it): the token is given to save, and the next start hands it back,
// so the dialog does not come again. Each start answers with a new token.
class PortalKeySender : public PasteKeys {
public:
    struct TokenStore {
        std::function<QString()> load;
        std::function<void(const QString&)> save;
    };

    PortalKeySender(QDBusConnection bus, TokenStore tokens);
    ~PortalKeySender() override;
    PortalKeySender(const PortalKeySender&) = delete;
    PortalKeySender& operator=(const PortalKeySender&) = delete;

    // The portal's RemoteDesktop version when it offers a keyboard, else 0.
    static uint probe(QDBusConnection bus);

    // Creates the session, selects the keyboard and starts it (the consent);
    // done runs once with whether keys can go now.
    void start(std::function<void(bool started)> done);
    bool isStarted() const { return !session_.isEmpty() && started_; }
    // Whether the last start ended in the user's refusal.
    bool wasRefused() const { return refused_; }
    QString sessionHandle() const { return session_; }

    bool sendKey(PasteKey key) override;
    void type(const QStringList& graphemes, quint64 targetWindow, std::function<void()> sent) override;
    void finishTyping(quint64 targetWindow, std::function<void()> done) override;

    // The key symbols of one key press, modifiers first.
    static QList<quint32> keysyms(PasteKey key);

private:
    void selectDevices(std::function<void(bool)> done);
    void startSession(std::function<void(bool)> done);
    void fail(const QString& step, uint response, std::function<void(bool)>& done);
    // Key events go one at a time, each after the portal answered the one
    // before.
    void notify(quint32 keysym, bool down);
    void pump();
    // fn runs once every key event queued so far has been answered.
    void whenSent(std::function<void()> fn);
    void tap(const QList<quint32>& syms);

    struct KeyEvent {
        quint32 sym;
        bool down;
    };

    QDBusConnection bus_;
    TokenStore tokens_;
    uint version_ = 0;
    QString session_;
    bool started_ = false;
    bool refused_ = false;
    std::deque<KeyEvent> queue_;
    bool inFlight_ = false;
    bool keyErrorLogged_ = false;
    std::vector<std::function<void()>> drained_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace varnel
