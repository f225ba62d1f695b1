#pragma once

#include <QFuture>

#include <functional>
#include <memory>

namespace varnel {

class AppRoot;
class MasterPasswordMigrationService;
class MasterPasswordService;
class UiClock;
struct MigrationMarkerInfo;

// The program's two master-password screens in start-up: each becomes the
// root's whole content (AppRoot::setContent), the main window carries its
// title while it is shown and "Varnel" again after, and the returned future
// completes when start-up may go on.
class MasterPasswordScreens {
public:
    // Completes after "Continue at risk" (the crash acknowledged) or a
    // finished resume; "Close app" calls exit(1).
    static QFuture<void> showMigrationError(AppRoot* root, const MigrationMarkerInfo& marker,
                                            std::shared_ptr<MasterPasswordMigrationService> migration, UiClock& clock,
                                            std::function<void(int)> exit);
    // Completes after a successful unlock.
    static QFuture<void> showLock(AppRoot* root, std::shared_ptr<MasterPasswordService> service, UiClock& clock);
};

}  // namespace varnel
