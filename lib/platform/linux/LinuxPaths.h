#pragma once

#include "platform/AppPathsPort.h"

namespace varnel {

// The paths port over AppPaths (XDG folders). Values are fixed at
// construction and printed once.
class LinuxPaths : public AppPathsPort {
public:
    LinuxPaths();
    QString home() const override { return home_; }
    QString appDataDir() const override { return appDataDir_; }
    QString cacheDir() const override { return cacheDir_; }
    QString bundleBase() const override { return bundleBase_; }

private:
    QString home_;
    QString appDataDir_;
    QString cacheDir_;
    QString bundleBase_;
};

}  // namespace varnel
