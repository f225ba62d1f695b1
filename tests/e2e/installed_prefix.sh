#!/usr/bin/env bash
# The installed-program cases share one install of the build tree (a CTest
# fixture): the tree holds some 800 MB, and each case runs in a process of
# its own.
#   installed_prefix.sh install CMAKE BUILD_DIR RECORD
#     installs BUILD_DIR into "prefix" of a new temporary folder and writes
#     the prefix's path to RECORD
#   installed_prefix.sh remove RECORD
#     removes the folder of the prefix RECORD names, and RECORD
# The cases make their own copies of the install beside the prefix, in the
# same folder, so a case killed before it removed its copy leaves nothing
# once the fixture's removal has run.
set -euo pipefail

remove() {
  local record="$1" prefix
  [ -f "$record" ] || return 0
  prefix="$(cat "$record")"
  # Only a folder this script made.
  case "$prefix" in
    */varnel-installed.*/prefix) rm -rf -- "$(dirname -- "$prefix")" ;;
    *) echo "[installed] $record names no installed prefix: $prefix" >&2; return 1 ;;
  esac
  rm -f -- "$record"
}

case "${1:-}" in
  install)
    [ "$#" = 4 ] || { echo "usage: $0 install CMAKE BUILD_DIR RECORD" >&2; exit 2; }
    cmake="$2" build="$3" record="$4"
    remove "$record"
    prefix="$(mktemp -d "${TMPDIR:-/tmp}/varnel-installed.XXXXXX")/prefix"
    # Written before the install, so that a failed install is removed too.
    printf '%s\n' "$prefix" >"$record.new"
    mv -f -- "$record.new" "$record"
    if ! out="$("$cmake" --install "$build" --prefix "$prefix" 2>&1)"; then
      printf '%s\n' "$out" >&2
      exit 1
    fi
    echo "[installed] $build installed into $prefix"
    ;;
  remove)
    [ "$#" = 2 ] || { echo "usage: $0 remove RECORD" >&2; exit 2; }
    remove "$2"
    ;;
  *)
    echo "usage: $0 install CMAKE BUILD_DIR RECORD | remove RECORD" >&2
    exit 2
    ;;
esac
