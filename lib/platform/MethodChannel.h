#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>
#include <functional>

namespace varnel {

// A named, in-process channel between App and the platform side of the
// program (the shell). App invokes methods that the platform side answers;
// the platform side invokes methods that App's handler answers. A call is
// delivered on a later turn of the main loop, calls in their order, never in
// the caller's stack. Arguments and replies hold only the standard codec's
// kinds: null, bool, integer (delivered as a 64-bit one), double, String,
// bytes, lists and String-keyed maps of them; anything else fails the call
// with ArgumentError. A handler answers an error with error() (the caller
// gets PlatformException) and an unknown method with notImplemented(); no
// handler or not implemented gives MissingPluginException. Main loop only.
class MethodChannel {
public:
    using Handler = std::function<QFuture<QVariant>(const QString& method, const QVariant& arguments)>;

    explicit MethodChannel(QString name);
    const QString& name() const { return name_; }

    // App -> platform.
    QFuture<QVariant> invokeMethod(const QString& method, const QVariant& arguments = QVariant()) const;
    // Platform -> App: the handler of calls that the platform side makes.
    void setMethodCallHandler(Handler handler);

    // The platform side of a channel name.
    static void setPlatformHandler(const QString& name, Handler handler);
    static bool hasPlatformHandler(const QString& name);
    static QFuture<QVariant> invokeFromPlatform(const QString& name, const QString& method,
                                                const QVariant& arguments = QVariant());

    // Answers of a handler.
    static QFuture<QVariant> error(const QString& code, const QString& message);
    static QFuture<QVariant> notImplemented();
    // Whether a value holds only the codec's kinds.
    static bool isCodecValue(const QVariant& value);

private:
    QString name_;
};

}  // namespace varnel
