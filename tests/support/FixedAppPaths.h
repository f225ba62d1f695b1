/*
 * Answers each path query with a string stored at construction, without looking at the file
 * system.
 */
#pragma once

#include "platform/AppPathsPort.h"

#include <QString>

namespace varnel::test {

// A paths port with the folders a test names.
class FixedAppPaths : public AppPathsPort {
public:
    // Home and cache are empty strings unless given; all four arguments share one type, so a
    // swapped pair still compiles.
    FixedAppPaths(QString appData, QString bundleBase, QString home = QString(), QString cache = QString())
        : appData_(std::move(appData)), bundle_(std::move(bundleBase)), home_(std::move(home)), cache_(std::move(cache)) {}
    QString home() const override { return home_; }
    QString appDataDir() const override { return appData_; }
    QString cacheDir() const override { return cache_; }
    QString bundleBase() const override { return bundle_; }

private:
    QString appData_, bundle_, home_, cache_;
};

}  // namespace varnel::test
