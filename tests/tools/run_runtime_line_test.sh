#!/usr/bin/env bash
# The runtime line of scripts/run: a build that staged every native library
# says so and that nothing is downloaded; a build that lacks one names it and
# where the program looks instead.
# Usage: run_runtime_line_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=/dev/null
source "$src/scripts/lib/runtime-line.sh"
grep -q 'runtime_line "$BUILD_DIR"' "$src/scripts/run" || { echo "FAIL: scripts/run does not print the line"; exit 1; }
for f in libs-stt/libkestrel.so libs-stt/libonnxruntime.so libs-audio/libosprey.so libs-audio/librnnoise.so \
         libs/libheron.so libs-hotkey/libfalcon.so; do
  mkdir -p "$work/build/assets/${f%/*}"
  : >"$work/build/assets/$f"
done
line="$(runtime_line "$work/build")"
[ "$line" = "[run] runtime: this build's own native libraries in $work/build/assets (libkestrel.so libonnxruntime.so libosprey.so librnnoise.so libheron.so libfalcon.so); nothing to download" ] ||
  { echo "FAIL: complete build: $line"; exit 1; }
rm "$work/build/assets/libs-stt/libkestrel.so"
line="$(XDG_DATA_HOME="$work/data" runtime_line "$work/build")"
[ "$line" = "[run] runtime: $work/build/assets lacks libs-stt/libkestrel.so; the program looks for them in $work/data/varnel/runtime/libs, which the app's runtime download fills (or rebuild: scripts/build)" ] ||
  { echo "FAIL: build without libkestrel: $line"; exit 1; }
echo "ok"
