#pragma once

#include "platform/UpdateApplyPort.h"

namespace varnel {

// Update apply port until in-place updates are built: refuses to install.
class StandinUpdateApplier : public UpdateApplyPort {
public:
    QFuture<void> downloadAndInstall(const QString& url, const QString& sha256) override;
    QFuture<void> relaunch() override;
    bool neededAdministrator() const override { return false; }
};

}  // namespace varnel
