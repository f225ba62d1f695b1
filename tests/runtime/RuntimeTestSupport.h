#pragma once

#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace varnel::test {

// The folder of the stub libraries built for these tests.
QString stubPath(const QString& fileName);
// Copies a stub library to dest (folders created); returns dest.
QString installStub(const QString& stubFile, const QString& dest);
QString sha256Hex(const QByteArray& bytes);

// A user sandbox (HOME, XDG) plus a temporary bundle asset folder that the
// loader resolves as its base directory.
class RuntimeSandbox {
public:
    RuntimeSandbox();
    ~RuntimeSandbox();
    QString runtimeDir() const;
    QString runtimeLib(const QString& file) const;            // runtime/libs/<file>
    QString bundleBase() const;                                // ends with "/"
    QString bundleLib(const QString& folder, const QString& file) const;
    QString appDataDir() const;

private:
    UserDirsSandbox users_;
    QTemporaryDir bundle_;
};

// A native loader port that counts what reaches the platform loader.
class CountingLoader : public LinuxNativeLoader {
public:
    NativeHandle open(const QString& path, bool global = false) override {
        ++opens[path];
        if (global) ++globalOpens[path];
        return LinuxNativeLoader::open(path, global);
    }
    QHash<QString, int> opens;
    QHash<QString, int> globalOpens;
};

// A sandbox, the console lines and a loader of the main context over a
// counting dlopen port.
struct RuntimeLoaderTest : ::testing::Test {
    RuntimeSandbox box;
    LogCapture log;
    std::shared_ptr<CountingLoader> port = std::make_shared<CountingLoader>();
    std::shared_ptr<FfiLoader> loader;

    void SetUp() override;
};

}  // namespace varnel::test
