#pragma once

#include "core/enums/Enums.h"

#include <QFuture>

namespace varnel {

// The microphone and accessibility permissions of the system. None of the
// operations fails: errors come back as unknown, none or false.
class PermissionsPort {
public:
    virtual ~PermissionsPort() = default;
    virtual QFuture<PermissionStatus> checkMicrophone() = 0;
    virtual QFuture<PermissionStatus> checkAccessibility() = 0;
    virtual QFuture<PermissionStatus> requestMicrophone() = 0;
    virtual QFuture<PermissionStatus> requestAccessibility() = 0;
    // What keeps each permission from being granted (none when granted or
    // not known).
    virtual QFuture<PermissionGap> explainMicrophone() = 0;
    virtual QFuture<PermissionGap> explainAccessibility() = 0;
    // Whether the sound settings opened.
    virtual QFuture<bool> openSettingsMicrophone() = 0;
    virtual QFuture<bool> openSettingsAccessibility() = 0;
};

}  // namespace varnel
