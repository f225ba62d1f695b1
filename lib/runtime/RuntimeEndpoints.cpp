/*
 * Turns compiled-in URL templates into the addresses of the manifest, the catalogue and the
 * feedback upload. The overloads without arguments take a fresh Configuration from configured() on
 * every call and pass it to their counterparts, which fill in the base URL, platform and version.
 * No state is kept between calls, so a changed environment variable shows in the next resolution
 * of a development build.
 */
#include "runtime/RuntimeEndpoints.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "runtime/RuntimeBuildValues.h"

namespace varnel {

namespace {

// The console line reads "[runtime] <message>".
const QString kEndpointsLogTag = QStringLiteral("runtime");

// A template that needs the base URL gives the empty text while none is
// configured; a complete URL (no placeholder for the base) stands as it is.
QString fillEndpointTemplate(QString text, const RuntimeEndpoints::Configuration& c) {
    // Has to come before the replacements: afterwards the placeholder is gone, and
    // "{baseUrl}/list" would come out as the bare path "/list" instead of the empty text.
    if (c.baseUrl.isEmpty() && text.contains(QStringLiteral("{baseUrl}"))) return QString();
    // With base "B" and version "V", "{baseUrl}/{os}/{version}.json" becomes "B/linux/V.json". The
    // base goes in first, so an {os} or {version} inside it is filled as well.
    text.replace(QStringLiteral("{baseUrl}"), c.baseUrl);
    text.replace(QStringLiteral("{os}"), RuntimeEndpoints::os());
    text.replace(QStringLiteral("{version}"), RuntimeEndpoints::version());
    return text;
}

}  // namespace

QString RuntimeEndpoints::version() { return QStringLiteral(VARNEL_VERSION); }

RuntimeEndpoints::Configuration RuntimeEndpoints::builtIn() {
    Configuration c;
    c.baseUrl = QString::fromUtf8(buildvalues::kServiceBaseUrl);
    c.runtimeManifestTemplate = QString::fromUtf8(buildvalues::kRuntimeManifestUrlTemplate);
    c.catalogTemplate = QString::fromUtf8(buildvalues::kCatalogUrlTemplate);
    c.feedbackTemplate = QString::fromUtf8(buildvalues::kFeedbackUrlTemplate);
    c.runtimeManifestUrl = QString::fromUtf8(buildvalues::kRuntimeManifestUrl);
    return c;
}

RuntimeEndpoints::Configuration RuntimeEndpoints::configured() {
    Configuration c = builtIn();
    // A variable that is set but empty counts as set: it clears the compiled base, and templates
    // naming {baseUrl} then resolve to the empty text.
    if (qEnvironmentVariableIsSet("VARNEL_SERVICE_BASE_URL") && AppPaths::isDevelopmentBuild()) {
        c.baseUrl = qEnvironmentVariable("VARNEL_SERVICE_BASE_URL");
    }
    return c;
}

QString RuntimeEndpoints::runtimeManifestUrl() { return runtimeManifestUrl(configured()); }
QString RuntimeEndpoints::canonicalRuntimeManifestUrl() { return canonicalRuntimeManifestUrl(configured()); }
QString RuntimeEndpoints::catalogUrl() { return catalogUrl(configured()); }
QString RuntimeEndpoints::feedbackUrl() { return feedbackUrl(configured()); }

QString RuntimeEndpoints::runtimeManifestUrl(const Configuration& c) {
    // The override is returned without placeholder replacement and does not depend on a base URL.
    if (!c.runtimeManifestUrl.isEmpty()) {
        AppLog::log(QStringLiteral("manifest URL — build-time override: ") + c.runtimeManifestUrl, kEndpointsLogTag);
        return c.runtimeManifestUrl;
    }
    return canonicalRuntimeManifestUrl(c);
}

// Skips the override, so a caller can get the template's address even in a build that has one.
QString RuntimeEndpoints::canonicalRuntimeManifestUrl(const Configuration& c) { return fillEndpointTemplate(c.runtimeManifestTemplate, c); }

QString RuntimeEndpoints::catalogUrl(const Configuration& c) {
    const QString url = fillEndpointTemplate(c.catalogTemplate, c);
    AppLog::log(QStringLiteral("catalog URL: ") + url, kEndpointsLogTag);
    return url;
}

QString RuntimeEndpoints::feedbackUrl(const Configuration& c) {
    const QString url = fillEndpointTemplate(c.feedbackTemplate, c);
    AppLog::log(QStringLiteral("feedback endpoint URL: ") + url, kEndpointsLogTag);
    return url;
}

}  // namespace varnel
