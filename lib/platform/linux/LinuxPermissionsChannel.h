#pragma once

#include "platform/MethodChannel.h"
#include "platform/PermissionsPort.h"

namespace varnel {

// The permissions port as a client of the named channel
// "com.varnel.app/permissions": every status operation is one method call
// whose text reply ("notDetermined", "granted", "denied", "unknown", exact
// case) maps to a PermissionStatus. Every failure is unknown, told apart in
// its "[permissions/linux]" line: an error answer of the shell, no handler,
// anything else. Main loop only.
class LinuxPermissionsChannel : public PermissionsPort {
public:
    static constexpr const char* kChannelName = "com.varnel.app/permissions";

    LinuxPermissionsChannel();
    QFuture<PermissionStatus> checkMicrophone() override;
    QFuture<PermissionStatus> checkAccessibility() override;
    QFuture<PermissionStatus> requestMicrophone() override;
    QFuture<PermissionStatus> requestAccessibility() override;
    QFuture<PermissionGap> explainMicrophone() override;
    QFuture<PermissionGap> explainAccessibility() override;
    QFuture<bool> openSettingsMicrophone() override;
    QFuture<bool> openSettingsAccessibility() override;

    // Invokes the method without an argument and parses its text answer;
    // prints "<method> → <status> (raw=<answer>)" or the failure's line.
    QFuture<PermissionStatus> queryStatus(const QString& method);
    // The four status names map to their values; no answer is unknown;
    // any other text is unknown with an "unexpected raw value" line.
    static PermissionStatus parseStatus(const QVariant& reply);
    // The same rules for a gap name: a failure, no answer or an unknown name
    // (with its "unexpected raw value" line) is none.
    QFuture<PermissionGap> queryGap(const QString& method);
    static PermissionGap parseGap(const QVariant& reply);

private:
    QFuture<bool> open(const QString& method);
    MethodChannel channel_;
};

}  // namespace varnel
