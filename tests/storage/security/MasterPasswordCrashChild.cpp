// A child process for the crash tests of the master-password moves: the real
// services over the user's real data folder (HOME and XDG from the
// environment), killed by its own SIGKILL right after a marker stage is on
// disk, as a crash would stop it.
//
//   master_password_crash_child fill                  50 records, the terms, the two settings under the machine key
//   master_password_crash_child enable                the first password over that
//   master_password_crash_child run <scenario> <stage>  runs setup|change|disable; SIGKILL once <stage> is written
//   master_password_crash_child resume <scenario>     "check <noMarker|staleFinalized|partial> <stage>", then for a
//                                                     partial marker "resumed <result>"
//
// Passwords: setup sets the first; change goes from the first to the second;
// disable removes the first. VARNEL_TEST_KDF_ITERATIONS, when set, is the
// key derivation's count (KeyDerivation::setIterationsForTesting), for the
// crash tests' many runs; a folder made with it opens only with the same.

#include "storage/security/SecuredDataFolder.h"

#include "core/AppLog.h"
#include "storage/security/KeyDerivation.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <string>

using namespace varnel;
using namespace varnel::test;

namespace {
void say(const QString& line) {
    std::fputs((line.toStdString() + "\n").c_str(), stdout);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    if (const int n = qEnvironmentVariableIntValue("VARNEL_TEST_KDF_ITERATIONS"); n > 0) {
        KeyDerivation::setIterationsForTesting(n);
    }
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    const QString scenario = args.value(1);
    try {
        SecuredDataFolder f;
        if (mode == QLatin1String("fill")) {
            f.open();
            f.fill();
            say(QStringLiteral("filled"));
            return 0;
        }
        if (mode == QLatin1String("enable")) {
            f.open();
            const SetupResult r = awaitFuture(f.migration->enable(kFirstPassword), 120000);
            say(QStringLiteral("enabled ") + r.name());
            return r.ok() ? 0 : 1;
        }
        if (mode == QLatin1String("run")) {
            const QString stage = args.value(2);
            if (!f.open(kFirstPassword).ok()) return 3;
            f.marker->setStageWrittenHookForTesting([stage](const QString& written) {
                if (written == stage) std::raise(SIGKILL);
            });
            QString result;
            if (scenario == QLatin1String("setup")) result = awaitFuture(f.migration->enable(kFirstPassword), 120000).name();
            if (scenario == QLatin1String("change")) result = awaitFuture(f.migration->changePassword(kSecondPassword, kFirstPassword), 120000).name();
            if (scenario == QLatin1String("disable")) result = awaitFuture(f.migration->disable(kFirstPassword), 120000).name();
            say(QStringLiteral("finished ") + result);
            return 0;
        }
        if (mode == QLatin1String("resume")) {
            awaitFuture(f.masterPassword->init());
            const MigrationCheckResult check = awaitFuture(f.migration->checkStaleMarker());
            const char* kinds[] = {"noMarker", "staleFinalized", "partial"};
            say(QStringLiteral("check ") + QString::fromLatin1(kinds[static_cast<int>(check.kind)]) + u' ' + check.info.stage);
            if (check.kind != MigrationCheckResult::Kind::partial) return 0;
            const QString newPassword = scenario == QLatin1String("change") ? kSecondPassword : kFirstPassword;
            const QString current = scenario == QLatin1String("setup") ? QString() : kFirstPassword;
            const UnlockResult r = awaitFuture(f.migration->resume(newPassword, current), 120000);
            say(QStringLiteral("resumed ") + r.name());
            return r.ok() ? 0 : 1;
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
        return 2;
    }
    say(QStringLiteral("unknown mode"));
    return 2;
}
