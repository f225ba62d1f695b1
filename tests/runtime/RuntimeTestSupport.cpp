/*
 * Puts stub libraries and temporary folders in place so that loader tests work on real files. The
 * sandbox's constructor points the shared asset base at its bundle folder and its destructor
 * clears that override, so two sandboxes must not overlap. The fixture's sandbox exists before
 * SetUp runs, which resets the library folders and then builds the loader from the base directory
 * the port resolves.
 */
#include "RuntimeTestSupport.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "runtime/LibraryFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace varnel::test {

QString stubPath(const QString& fileName) { return test::buildPath(VARNEL_RUNTIME_STUB_DIR) + u'/' + fileName; }

QString installStub(const QString& stubFile, const QString& dest) {
    QDir().mkpath(QFileInfo(dest).absolutePath());
    // QFile::copy does not overwrite, so an earlier stub at dest has to go first.
    QFile::remove(dest);
    if (!QFile::copy(stubPath(stubFile), dest)) throw std::runtime_error(("cannot copy stub " + stubFile).toStdString());
    return dest;
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

RuntimeSandbox::RuntimeSandbox() {
    AppPaths::setAssetBaseDirOverride(bundle_.path());
}

RuntimeSandbox::~RuntimeSandbox() { AppPaths::setAssetBaseDirOverride(QString()); }

QString RuntimeSandbox::runtimeDir() const { return AppPaths::runtimeDir(); }
QString RuntimeSandbox::appDataDir() const { return AppPaths::dataDir(); }
QString RuntimeSandbox::runtimeLib(const QString& file) const { return runtimeDir() + QStringLiteral("/libs/") + file; }
QString RuntimeSandbox::bundleBase() const { return bundle_.path() + u'/'; }
QString RuntimeSandbox::bundleLib(const QString& folder, const QString& file) const {
    return bundleBase() + folder + u'/' + file;
}

void RuntimeLoaderTest::SetUp() {
    LibraryFolders::resetToDefaults();
    loader = std::make_shared<FfiLoader>(port, RuntimePathResolver::forAppPaths(port->resolveBaseDir()));
}

}  // namespace varnel::test
