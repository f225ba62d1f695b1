#pragma once

#include "platform/NotificationPort.h"

namespace varnel {

// Desktop notifications through the freedesktop notification service on
// the session bus. Without a session bus (or without the service) show logs
// the reason and completes.
class LinuxNotifications : public NotificationPort {
public:
    // busAddress empty: the session bus; otherwise a bus at that address.
    explicit LinuxNotifications(QString busAddress = QString()) : busAddress_(std::move(busAddress)) {}
    QFuture<void> show(const QString& message, const QString& title) override;
    bool isSetUp() const { return setUp_; }

private:
    QString busAddress_;
    bool setUp_ = false;
};

}  // namespace varnel
