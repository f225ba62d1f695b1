#pragma once

#include "core/enums/Enums.h"

#include <QFuture>

namespace varnel {

// The microphone and accessibility permissions of the system.
class PermissionsPort {
public:
    virtual ~PermissionsPort() = default;
    virtual QFuture<PermissionStatus> checkMicrophone() = 0;
    virtual QFuture<PermissionStatus> checkAccessibility() = 0;
    virtual QFuture<PermissionStatus> requestMicrophone() = 0;
    virtual QFuture<PermissionStatus> requestAccessibility() = 0;
    virtual QFuture<void> openSettingsMicrophone() = 0;
    virtual QFuture<void> openSettingsAccessibility() = 0;
};

}  // namespace varnel
