#pragma once

#include <QString>

namespace varnel {

// Where App keeps its files: the home folder, the application data folder,
// the caches folder and the asset base folder (ending in "/"). Each value is
// fixed when the implementation is built.
class AppPathsPort {
public:
    virtual ~AppPathsPort() = default;
    virtual QString home() const = 0;
    virtual QString appDataDir() const = 0;
    virtual QString cacheDir() const = 0;
    virtual QString bundleBase() const = 0;
};

}  // namespace varnel
