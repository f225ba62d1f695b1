#!/usr/bin/env bash
# The ONNX Runtime headers fragment on a private dependency folder, offline:
# a cached .deb that matches its pin unpacks to include/ only; one changed
# byte is refused with one line, leaves no include folder and is removed.
# Usage: headers_fragment_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
deb_name="libonnxruntime-dev_1.21.0+dfsg-1_amd64.deb"
cached="$src/.deps/apt-trixie/debs/$deb_name"
[ -f "$cached" ] || { echo "FAIL: $cached missing (run scripts/setup)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/deps/apt-trixie/debs"
cp "$cached" "$work/deps/apt-trixie/debs/"

run_fragment() {
  # The fragment never reaches the network when its .deb is cached: an
  # unreachable archive would make apt fail, so any fetch shows as a failure.
  VARNEL_DEPS="$work/deps" bash -c 'set -euo pipefail; source "$1"' _ "$src/scripts/setup.d/onnxruntime-headers.sh"
}

run_fragment >"$work/out" 2>"$work/err" || { echo "FAIL: good .deb refused:"; cat "$work/err"; exit 1; }
inc="$work/deps/onnxruntime/include"
grep -q '#define ORT_API_VERSION 21' "$inc/onnxruntime_c_api.h" || { echo "FAIL: no headers of API 21 in $inc"; exit 1; }
[ "$(ls "$work/deps/onnxruntime")" = "$(printf 'include\ninclude.sha256')" ] || { echo "FAIL: more than the include folder kept"; ls -R "$work/deps/onnxruntime"; exit 1; }
[ ! -e "$work/deps/apt-trixie/state" ] || { echo "FAIL: apt ran although the .deb was cached"; exit 1; }
# A second run does nothing.
run_fragment >"$work/out2" 2>&1
[ ! -s "$work/out2" ] || { echo "FAIL: rerun did work:"; cat "$work/out2"; exit 1; }

# One changed byte.
rm -rf "$inc" "$work/deps/onnxruntime/include.sha256"
deb="$work/deps/apt-trixie/debs/$deb_name"
byte="$(dd if="$deb" bs=1 skip=4096 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')"
printf "\\$(printf '%03o' $(( (byte + 1) % 256 )))" | dd of="$deb" bs=1 seek=4096 conv=notrunc 2>/dev/null
if run_fragment >"$work/out" 2>"$work/err"; then echo "FAIL: changed .deb accepted"; exit 1; fi
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^\[setup\] ONNX Runtime headers: checksum mismatch' "$work/err" ||
  { echo "FAIL: not one mismatch line:"; cat "$work/err"; exit 1; }
[ ! -e "$inc" ] && [ ! -e "$inc.tmp" ] || { echo "FAIL: an include folder was left"; exit 1; }
[ ! -e "$deb" ] || { echo "FAIL: the changed .deb was kept"; exit 1; }
echo "ok"
