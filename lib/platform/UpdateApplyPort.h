#pragma once

#include <QFuture>
#include <QString>

namespace varnel {

// Downloads, installs and relaunches an update of the application.
class UpdateApplyPort {
public:
    virtual ~UpdateApplyPort() = default;
    virtual QFuture<void> downloadAndInstall(const QString& url, const QString& sha256) = 0;
    virtual QFuture<void> relaunch() = 0;
    // True when the last install needed administrator rights.
    virtual bool neededAdministrator() const = 0;
};

}  // namespace varnel
