#!/usr/bin/env bash
# Every registry download of scripts/setup is pinned by its hash:
#  - each pip install or download in the set-up scripts asks pip to require
#    hashes (the whole requirement line carries one);
#  - the pyrnnoise fragment, run offline on a scratch dependency folder,
#    refuses a cached wheel with one changed byte in one line, leaves no
#    folder behind and uses no network.
# Usage: setup_pins_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
fail=0
# A pip command split over lines may carry the option on a continuation line.
while IFS= read -r hit; do
  file="${hit%%:*}"
  line="$(cut -d: -f2 <<<"$hit")"
  if ! sed -n "${line},$((line + 3))p" "$src/$file" | grep -q -- '--require-hashes'; then
    echo "FAIL: pip without --require-hashes: $hit"
    fail=1
  fi
done < <(cd "$src" && grep -nE -- '-m pip (install|download)' scripts/setup scripts/setup.d/*.sh scripts/lib/*.sh |
  grep -vE '^[^:]+:[0-9]+: *#' || true)
((fail == 0)) || exit 1

wheel="pyrnnoise-0.4.5-py3-none-manylinux1_x86_64.whl"
cached="${VARNEL_DEPS_DIR:-$src/.deps}/downloads/$wheel"
[ -f "$cached" ] || { echo "FAIL: $cached missing (run scripts/setup)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/deps/downloads"
cp "$cached" "$work/deps/downloads/"
deb="$work/deps/downloads/$wheel"
byte="$(dd if="$deb" bs=1 skip=2048 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')"
printf "\\$(printf '%03o' $(( (byte + 1) % 256 )))" | dd of="$deb" bs=1 seek=2048 conv=notrunc 2>/dev/null
if http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 VARNEL_ROOT="$src" VARNEL_DEPS="$work/deps" \
    bash -c 'set -euo pipefail; source "$1"' _ "$src/scripts/setup.d/rnnoise.sh" >"$work/out" 2>"$work/err"; then
  echo "FAIL: a changed wheel was accepted"
  exit 1
fi
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "^\[setup\] refused: .*$wheel does not match its pinned SHA-256" "$work/err" ||
  { echo "FAIL: not one refusal line:"; cat "$work/err"; exit 1; }
[ ! -e "$work/deps/pyrnnoise" ] && [ -z "$(find "$work/deps" -maxdepth 1 -name '.pyrnnoise.new.*')" ] ||
  { echo "FAIL: a pyrnnoise folder was left"; ls -a "$work/deps"; exit 1; }
echo "ok"
