#pragma once

#include "runtime/ModelFileEntry.h"

#include <QString>
#include <memory>

namespace varnel {

class ModelRegistry;

// The default local language model: the first file of the catalogue entry
// "qwen3-4b-q4km". Its name comes from the built-in catalogue; its address,
// size and digest from the model registry, where the signed catalogue
// supplies them (the built-in rows carry no address).
class DefaultLlmModel {
public:
    static constexpr const char* kCatalogId = "qwen3-4b-q4km";

    // Throws StateError when the catalogue has no such entry or it has no files.
    static QString fileName();
    // Empty when no signed catalogue gave the file an address.
    static QString downloadUrl();
    // The catalogue's display name of the model.
    static QString displayName();
    // The registry's entry of the file (the built-in one without an overlay).
    static ModelFileEntry fileEntry();

    // The registry the entry is read from; the process-wide one unless set.
    static void setRegistry(std::shared_ptr<ModelRegistry> registry);
};

}  // namespace varnel
