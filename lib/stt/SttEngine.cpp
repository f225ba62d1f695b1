/*
 * Supplies the default abort: raises the final's flag where an engine has one, otherwise reports
 * false.
 */
#include "stt/SttEngine.h"

#include "stt/DecodeInterrupt.h"

namespace varnel {

SttEngine::~SttEngine() = default;

bool SttEngine::abortFinal() {
    const std::shared_ptr<DecodeInterrupt> flag = finalAbortInterrupt();
    if (flag) flag->raise();
    return flag != nullptr;
}

}  // namespace varnel
