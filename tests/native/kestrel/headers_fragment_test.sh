#!/usr/bin/env bash
# The ONNX Runtime headers fragment on a private dependency folder, offline:
#  - a cached .deb unpacks to include/ only, apt never runs, a rerun does nothing;
#  - from a local index whose only 1.21.0+dfsg is another Debian revision with
#    the same headers (beside a newer upstream), that revision is fetched and used;
#  - one whose headers differ is refused with one line naming the changed file;
#  - a damaged cached .deb is refused with one line and removed.
# Every refusal leaves no include folder. apt is kept off the network by a
# configuration of its own (a dead proxy), so no user namespace is needed.
# Usage: headers_fragment_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
deb_name="libonnxruntime-dev_1.21.0+dfsg-1_amd64.deb"
cached="$src/.deps/apt-trixie/debs/$deb_name"
[ -f "$cached" ] || { echo "FAIL: $cached missing (run scripts/setup)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Only this file configures apt: no system parts, every fetch over http(s)
# goes to a closed loopback port.
mkdir -p "$work/apt.conf.d"
cat >"$work/apt.conf" <<CONF
Dir::Etc::Parts "$work/apt.conf.d";
Dir::Etc::Main "/dev/null";
Acquire::http::Proxy "http://127.0.0.1:9";
Acquire::https::Proxy "http://127.0.0.1:9";
Acquire::Retries "0";
CONF

fresh_deps() {
  rm -rf "$work/deps"
  mkdir -p "$work/deps/apt-trixie/debs"
}

run_fragment() {
  APT_CONFIG="$work/apt.conf" http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 \
    VARNEL_DEPS="$work/deps" VARNEL_ONNXRUNTIME_HEADERS_SOURCE="${source_line:-}" \
    bash -c 'set -euo pipefail; source "$1"' _ "$src/scripts/setup.d/onnxruntime-headers.sh"
}

inc="$work/deps/onnxruntime/include"
expect_refused() {  # PATTERN WHAT
  if run_fragment >"$work/out" 2>"$work/err"; then echo "FAIL: $2 accepted"; exit 1; fi
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "$1" "$work/err" ||
    { echo "FAIL: $2: not one line matching '$1':"; cat "$work/err"; exit 1; }
  [ ! -e "$inc" ] && [ ! -e "$inc.tmp" ] || { echo "FAIL: $2: an include folder was left"; exit 1; }
}

# 1. The cached .deb.
fresh_deps
cp "$cached" "$work/deps/apt-trixie/debs/"
run_fragment >"$work/out" 2>"$work/err" || { echo "FAIL: good .deb refused:"; cat "$work/err"; exit 1; }
grep -q '#define ORT_API_VERSION 21' "$inc/onnxruntime_c_api.h" || { echo "FAIL: no headers of API 21 in $inc"; exit 1; }
[ "$(ls "$work/deps/onnxruntime")" = "$(printf 'include\ninclude.sha256')" ] || { echo "FAIL: more than the include folder kept"; ls -R "$work/deps/onnxruntime"; exit 1; }
[ ! -e "$work/deps/apt-trixie/state" ] || { echo "FAIL: apt ran although the .deb was cached"; exit 1; }
run_fragment >"$work/out2" 2>&1
[ ! -s "$work/out2" ] || { echo "FAIL: rerun did work:"; cat "$work/out2"; exit 1; }

# A local flat index: the real headers repacked as other revisions.
repack() {  # VERSION OUT_DEB [CHANGE_HEADER]
  local root="$work/pkg.$1"
  rm -rf "$root"
  mkdir -p "$root/DEBIAN"
  dpkg-deb -x "$cached" "$root"
  dpkg-deb -f "$cached" >"$root/DEBIAN/control"
  sed -i "s/^Version: .*/Version: $1/" "$root/DEBIAN/control"
  if [ -n "${3:-}" ]; then echo "/* changed */" >>"$root/usr/include/onnxruntime/$3"; fi
  dpkg-deb --root-owner-group -Zgzip -b "$root" "$2" >/dev/null
}
make_index() {  # VERSION:CHANGED_HEADER ...
  local repo="$work/repo" spec version change deb
  rm -rf "$repo"
  mkdir -p "$repo"
  for spec in "$@"; do
    version="${spec%%:*}"
    change="${spec#*:}"
    deb="$repo/libonnxruntime-dev_${version}_amd64.deb"
    repack "$version" "$deb" "$change"
    { dpkg-deb -f "$deb"
      echo "Filename: ./$(basename "$deb")"
      echo "Size: $(stat -c %s "$deb")"
      echo "SHA256: $(sha256sum "$deb" | cut -c1-64)"
      echo; } >>"$repo/Packages"
  done
  source_line="deb [trusted=yes] file:$repo ./"
}

# 2. Another revision, same headers: taken (the newer upstream is not).
fresh_deps
make_index "1.21.0+dfsg-7:" "1.22.0+dfsg-1:"
run_fragment >"$work/out" 2>"$work/err" || { echo "FAIL: a revision with the pinned headers refused:"; cat "$work/err" "$work/out"; exit 1; }
grep -q 'libonnxruntime-dev 1.21.0+dfsg-7' "$work/out" || { echo "FAIL: not the 1.21.0 revision:"; cat "$work/out"; exit 1; }
grep -q '#define ORT_API_VERSION 21' "$inc/onnxruntime_c_api.h" || { echo "FAIL: no headers after the fetch"; exit 1; }
[ -f "$work/deps/apt-trixie/debs/libonnxruntime-dev_1.21.0+dfsg-7_amd64.deb" ] || { echo "FAIL: the fetched .deb is not cached"; exit 1; }
# Cached now: the next run needs no index.
rm -rf "$inc" "$work/deps/onnxruntime/include.sha256"
source_line="deb [trusted=yes] file:$work/nowhere ./"
run_fragment >"$work/out" 2>"$work/err" || { echo "FAIL: the cached revision refused:"; cat "$work/err"; exit 1; }

# 3. Another revision whose headers differ.
fresh_deps
make_index "1.21.0+dfsg-8:onnxruntime_c_api.h"
expect_refused '^\[setup\] ONNX Runtime headers: the headers of libonnxruntime-dev_1.21.0+dfsg-8_amd64.deb differ from the pinned 1.21.0+dfsg headers (changed: onnxruntime_c_api.h)' \
  "a revision with other headers"
[ -z "$(ls "$work/deps/apt-trixie/debs")" ] || { echo "FAIL: the refused .deb was kept"; exit 1; }

# 4. No revision of the upstream version at all.
fresh_deps
make_index "1.22.0+dfsg-1:"
expect_refused '^\[setup\] ONNX Runtime headers: the trixie suite has no libonnxruntime-dev of upstream 1.21.0+dfsg (it offers: 1.22.0+dfsg-1)' \
  "an index without 1.21.0"

# 5. One changed byte in the cached .deb.
fresh_deps
deb="$work/deps/apt-trixie/debs/$deb_name"
cp "$cached" "$deb"
byte="$(dd if="$deb" bs=1 skip=4096 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')"
printf "\\$(printf '%03o' $(( (byte + 1) % 256 )))" | dd of="$deb" bs=1 seek=4096 conv=notrunc 2>/dev/null
expect_refused '^\[setup\] ONNX Runtime headers: .*libonnxruntime-dev_1.21.0+dfsg-1_amd64.deb' "a changed .deb"
[ ! -e "$deb" ] || { echo "FAIL: the changed .deb was kept"; exit 1; }
echo "ok"
