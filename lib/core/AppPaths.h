#pragma once

#include <QString>

namespace varnel {

// The one place that knows where Varnel keeps its files on this system.
// Every other component (logs, AppPathsPort, engine configuration, native
// loading, downloads) asks here, so they all agree.
//
//   data    $XDG_DATA_HOME/varnel   (default ~/.local/share/varnel)
//   cache   $XDG_CACHE_HOME/varnel  (default ~/.cache/varnel)
//   config  $XDG_CONFIG_HOME/varnel (default ~/.config/varnel)
//
// An unset or empty HOME stands as "/tmp". Relative XDG values are ignored,
// as the XDG base-directory rules require. Values are read from the
// environment on every call, so tests can point them at temporary folders.
class AppPaths {
public:
    static QString home();
    static QString dataDir();    // the support directory
    static QString cacheDir();
    static QString configDir();  // the preferences store lives here

    // Folders inside the support directory.
    static QString logsDir();
    static QString runtimeDir();
    static QString modelsDir();
    static QString keysDir();
    static QString recordingsDir();
    static QString calibrationDir();
    static QString feedbackDir();
    static QString sessionsCacheDir();  // cacheDir()/sessions

    // The asset base directory (ends with "/"): where the bundled native
    // libraries (by family folder), sounds, icons and the VAD model live.
    // Resolved from the executable's location, never from the working
    // directory:
    //   installed:  <prefix>/bin/varnel -> <prefix>/lib/varnel/assets/
    //   build tree: <build>/bin/varnel  -> <build>/assets/
    // setAssetBaseDirOverride() replaces the result (tests, embedders).
    static QString assetBaseDir();
    static void setAssetBaseDirOverride(const QString& dir);

    // The folder of the running executable (from /proc/self/exe).
    static QString executableDir();
    // The root of the development build tree the executable runs from
    // (the folder holding the "varnel-build-tree" marker), or empty in an
    // installed build.
    static QString buildTreeRoot();
    static bool isDevelopmentBuild() { return !buildTreeRoot().isEmpty(); }
    // The source checkout of a development build (STT_PROJECT_ROOT wins,
    // then the path recorded in the marker); empty in an installed build.
    static QString projectRootDir();

    // mkdir -p with the given mode for folders it creates; an existing
    // folder's mode is left alone. Returns false when the folder is missing
    // afterwards.
    static bool ensureDir(const QString& path, unsigned mode = 0700);

private:
    static QString xdgBase(const char* var, const char* fallbackRelative);
};

}  // namespace varnel
