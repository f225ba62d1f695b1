/*
 * Abstract port for showing a desktop notification; show takes the message before the title.
 */
#pragma once

#include <QFuture>
#include <QString>

namespace varnel {

// One desktop notification.
class NotificationPort {
public:
    virtual ~NotificationPort() = default;
    virtual QFuture<void> show(const QString& message, const QString& title) = 0;
};

}  // namespace varnel
