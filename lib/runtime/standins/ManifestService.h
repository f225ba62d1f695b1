#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include <QString>

namespace varnel {

class ManifestService {
public:
    // The runtime manifest address; empty until the manifest service resolves it.
    static QString resolvedManifestUrl() { return QString(); }
};

}  // namespace varnel
