// Entry point of the report dialogs' desktop tests: a desktop of their own,
// then the program's own QApplication (GuardedApplication) on it.
#include "DesktopSession.h"
#include "ReportDialogsDesktop.h"
#include "core/GuardedApplication.h"
#include "core/startup/AppLifecycle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace varnel::test {
namespace {
std::unique_ptr<DesktopSession> gDesktop;
}  // namespace

DesktopSession& reportsDesktop() { return *gDesktop; }

}  // namespace varnel::test

int main(int argc, char** argv) {
    using namespace varnel::test;
    gDesktop = std::make_unique<DesktopSession>();
    setenv("DISPLAY", gDesktop->display().c_str(), 1);
    unsetenv("XAUTHORITY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 0;
    {
        varnel::GuardedApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    gDesktop.reset();
    return varnel::AppLifecycle::finishStatics(status);
}
