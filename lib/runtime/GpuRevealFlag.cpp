/*
 * Holds one process-wide boolean and emits a signal after each set, without comparing values.
 */
#include "runtime/GpuRevealFlag.h"

namespace varnel {

GpuRevealFlag& GpuRevealFlag::instance() {
    static GpuRevealFlag* flag = new GpuRevealFlag;  // lives until exit
    return *flag;
}

void GpuRevealFlag::setValue(bool value) {
    value_ = value;
    Q_EMIT changed();
}

}  // namespace varnel
