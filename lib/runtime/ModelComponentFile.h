#pragma once

#include "core/enums/Enums.h"
#include "runtime/ModelLicense.h"

#include <QString>
#include <optional>

namespace varnel {

// One file of a catalogue model: where it is downloaded from, where it lies
// under the models folder (`folder` empty: directly in it), what it is and
// whether the model needs it.
struct ModelComponentFile {
    QString id;
    QString fileName;
    QString folder;
    QString url;  // absolute; empty: this build offers no download
    std::optional<QString> sha256;
    qint64 sizeBytes = 0;
    ModelType type = ModelType::sttOnnx;
    bool bundled = false;
    bool onDemand = false;  // optional: not one of the model's required files
    bool convertVocabTxtToJson = false;
    bool keepBlank = false;
    std::optional<QString> group;
    std::optional<QString> quant;
    ModelLicense license;
    Runtime runtime = Runtime::onnx;
};

}  // namespace varnel
