#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// The speech engine and whisper model recommended for a machine, and why.
struct SttAutoSelectResult {
    SttEngineType engine = SttEngineType::whisper;
    QString modelFile;  // the whisper model's file name
    QString reason;
    DeviceProfile profile = DeviceProfile::lowEnd;

    // SttAutoSelectResult(<engine>, <model file>, <device class>, "<reason>")
    QString toString() const;
    bool operator==(const SttAutoSelectResult&) const = default;
};

}  // namespace varnel
