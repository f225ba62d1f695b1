#pragma once

#include "platform/MethodChannel.h"
#include "platform/PermissionsPort.h"

namespace varnel {

// The permissions port as a client of the named channel
// "com.varnel.app/permissions": every operation is one method call whose
// text reply ("notDetermined", "granted", "denied", "unknown") maps to a
// PermissionStatus; any other reply, and a failed call, is unknown.
class LinuxPermissionsChannel : public PermissionsPort {
public:
    static constexpr const char* kChannelName = "com.varnel.app/permissions";

    LinuxPermissionsChannel();
    QFuture<PermissionStatus> checkMicrophone() override;
    QFuture<PermissionStatus> checkAccessibility() override;
    QFuture<PermissionStatus> requestMicrophone() override;
    QFuture<PermissionStatus> requestAccessibility() override;
    QFuture<void> openSettingsMicrophone() override;
    QFuture<void> openSettingsAccessibility() override;

    static PermissionStatus statusFromReply(const QVariant& reply);

private:
    QFuture<PermissionStatus> ask(const QString& method);
    QFuture<void> open(const QString& method);
    MethodChannel channel_;
};

}  // namespace varnel
