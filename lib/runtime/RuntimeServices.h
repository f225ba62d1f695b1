#pragma once

#include "core/enums/Enums.h"
#include "runtime/VramBudget.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

class FfiLoader;

// Construction of the native-runtime and model-management services and the
// start-up steps of the subsystem.
class RuntimeServices {
public:
    struct Inputs {
        // Clears the onboarding's runtime-download gate after a runtime update.
        std::function<void()> resetRuntimeGate;
    };

    // Registers the factories of the runtime services (FfiLoader must be
    // registered already). Each builds its service on the first request.
    static void registerFactories(Inputs inputs);

    // The device class of a GPU memory budget: below 4096 MB low-end, below
    // 10240 MB mid-range, else high-end.
    static DeviceProfile deviceProfileFor(int vramMb);

    // Start-up, in order: the VRAM budget's initialisation, the VRAM in MB,
    // the backend folders (for the given GPU backend, by default the native
    // loader's first), the speech engine's 2 GiB reservation.
    static QFuture<void> runStartupSteps(VramBudget& budget, VramBudget::VramMbSource vramMb, FfiLoader& loader,
                                         std::optional<GpuBackend> backend = std::nullopt);

    static constexpr qint64 kSttReservationBytes = 2147483648LL;
};

}  // namespace varnel
