#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>
#include <functional>

namespace varnel {

// A named, in-process channel between App and the platform side of the
// program (the shell). App invokes methods that the platform side answers;
// the platform side invokes methods that App's handler answers. Arguments
// and replies are plain QVariant values. Main loop only.
class MethodChannel {
public:
    using Handler = std::function<QFuture<QVariant>(const QString& method, const QVariant& arguments)>;

    explicit MethodChannel(QString name);
    const QString& name() const { return name_; }

    // App -> platform. Fails with a StateError when the platform side has no
    // handler for this channel; a handler's failure passes through.
    QFuture<QVariant> invokeMethod(const QString& method, const QVariant& arguments = QVariant()) const;
    // Platform -> App: the handler of calls that the platform side makes.
    void setMethodCallHandler(Handler handler);

    // The platform side of a channel name.
    static void setPlatformHandler(const QString& name, Handler handler);
    static bool hasPlatformHandler(const QString& name);
    static QFuture<QVariant> invokeFromPlatform(const QString& name, const QString& method,
                                                const QVariant& arguments = QVariant());

private:
    QString name_;
};

}  // namespace varnel
