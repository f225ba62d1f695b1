#pragma once

#include "core/enums/Enums.h"
#include "runtime/ModelLicense.h"

#include <QString>
#include <optional>

namespace varnel {

// One downloadable model file of the model registry: a catalogue component
// with its model's name and description, or a file the signed server
// catalogue adds. Entries are never changed; the registry replaces whole
// lists.
struct ModelFileEntry {
    QString id;
    QString name;
    QString description;
    ModelType type = ModelType::sttOnnx;
    QString url;
    QString fileName;
    QString folder;
    qint64 sizeBytes = 0;  // 0: not known
    std::optional<QString> sha256;
    bool bundled = false;
    bool onDemand = false;
    bool convertVocabTxtToJson = false;
    bool keepBlank = false;
    std::optional<QString> group;
    std::optional<QString> quant;
    std::optional<ModelLicense> license;

    bool operator==(const ModelFileEntry&) const = default;
};

}  // namespace varnel
