/*
 * Carries the outcome of an engine switch as a kind plus the fields that belong to it.
 */
#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// What SttEngineSwitcher::switchEngine ended with.
struct EngineSwitchResult {
    enum class Kind { SwitchNoConfig, SwitchSucceeded, SwitchFellBack, SwitchFailed };
    // A result that nobody filled in reads as a failure.
    Kind kind = Kind::SwitchFailed;
    SttEngineType requested = SttEngineType::gigaamRnnt;  // SwitchFellBack
    SttEngineType actual = SttEngineType::gigaamRnnt;     // SwitchFellBack
    QString error;                                        // SwitchFailed
};

}  // namespace varnel
