#pragma once

#include <QString>

namespace varnel {

// The URLs of the maker's web services: the runtime-components manifest, the
// model catalogue and the feedback upload. The values are compiled in (CMake
// cache values); a development build also takes VARNEL_SERVICE_BASE_URL from
// the environment. With no base URL every template URL is the empty text:
// nothing is configured and nothing is fetched.
class RuntimeEndpoints {
public:
    struct Configuration {
        QString baseUrl;
        QString runtimeManifestTemplate;
        QString catalogTemplate;
        QString feedbackTemplate;
        // Used as it stands instead of the runtime-manifest template when not empty.
        QString runtimeManifestUrl;
    };

    // The values compiled into this build.
    static Configuration builtIn();
    // builtIn(), with the base URL from VARNEL_SERVICE_BASE_URL when that is
    // set and this is a development build.
    static Configuration configured();

    // The platform and version the templates name.
    static QString os() { return QStringLiteral("linux"); }
    static QString version();

    // Resolutions against configured().
    static QString runtimeManifestUrl();
    static QString canonicalRuntimeManifestUrl();
    static QString catalogUrl();
    static QString feedbackUrl();

    // The same against given values. runtimeManifestUrl logs the build-time
    // override, catalogUrl and feedbackUrl log every resolution.
    static QString runtimeManifestUrl(const Configuration& c);
    static QString canonicalRuntimeManifestUrl(const Configuration& c);
    static QString catalogUrl(const Configuration& c);
    static QString feedbackUrl(const Configuration& c);
};

}  // namespace varnel
