// Prints the service configuration the program would use, for the test that
// runs it from the build tree and from an installed copy.
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "runtime/ManifestService.h"
#include "runtime/RuntimeEndpoints.h"

#include <QCoreApplication>
#include <cstdio>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    const auto line = [](const char* name, const QString& value) {
        std::printf("%s=%s\n", name, value.toUtf8().constData());
    };
    line("development", AppPaths::isDevelopmentBuild() ? QStringLiteral("yes") : QStringLiteral("no"));
    line("base", RuntimeEndpoints::configured().baseUrl);
    line("catalog", RuntimeEndpoints::catalogUrl());
    line("manifest", RuntimeEndpoints::runtimeManifestUrl());
    line("override", ManifestService::pubkeyOverride());
    return 0;
}
