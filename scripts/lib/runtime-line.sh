# runtime_line BUILD_DIR: one line for scripts/run saying where the program
# will find its native runtime. A development build stages the libraries
# itself, so it needs no download; the start-up's "build mode: launcher" line
# names the kind of build, not a missing runtime. Sourced.
runtime_line() {
  local build="$1" f missing=() found=()
  local data="${XDG_DATA_HOME:-${HOME:-/tmp}/.local/share}"
  for f in libs-stt/libkestrel.so libs-stt/libonnxruntime.so libs-audio/libosprey.so libs-audio/librnnoise.so \
           libs/libheron.so libs-hotkey/libfalcon.so; do
    if [ -f "$build/assets/$f" ]; then found+=("${f##*/}"); else missing+=("$f"); fi
  done
  if ((${#missing[@]} == 0)); then
    echo "[run] runtime: this build's own native libraries in $build/assets (${found[*]}); nothing to download"
  else
    echo "[run] runtime: $build/assets lacks ${missing[*]}; the program looks for them in $data/varnel/runtime/libs, which the app's runtime download fills (or rebuild: scripts/build)"
  fi
}
