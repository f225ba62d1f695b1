#pragma once

#include <QString>
#include <functional>

namespace varnel {

// The error interceptor until the error reports are built: prints its
// install line and keeps a display callback.
class StandinErrorInterceptor {
public:
    void install();
    bool isInstalled() const { return installed_; }
    void report(const QString& error, const QString& stack);
    std::function<void(const QString& message, const QString& details)> display;

private:
    bool installed_ = false;
};

}  // namespace varnel
