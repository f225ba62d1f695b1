# Sourced by scripts/build and scripts/sanitizer-stage: the compiler cache.
# scripts/setup installs Debian's ccache; without it the build still works,
# only slower. The cache lives outside the checkout, in the user's cache
# folder, so a new clone (CI's, a second work tree) starts warm. The base
# directory is the checkout, so two clones of one tree share hits.
#   VARNEL_CCACHE=0   builds without the cache
# Sets CCACHE_LAUNCHER to the CMake arguments that turn the cache on.
CCACHE_LAUNCHER=()
if [ "${VARNEL_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/varnel-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
  # Precompiled headers and unity batches: the cache keys on the header's
  # contents, not on its time stamps, which every fresh clone changes.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  # The tree's launcher carries the settings, so a compile started by hand
  # (cmake --build, ninja) gets them too: without the base directory, a unity
  # batch's sources would name the build folder in their __FILE__.
  launcher="/usr/bin/env;CCACHE_DIR=$CCACHE_DIR;CCACHE_BASEDIR=$CCACHE_BASEDIR;CCACHE_MAXSIZE=$CCACHE_MAXSIZE"
  launcher+=";CCACHE_SLOPPINESS=$CCACHE_SLOPPINESS;CCACHE_NOHASHDIR=$CCACHE_NOHASHDIR;ccache"
  CCACHE_LAUNCHER=("-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher")
  unset launcher
fi
