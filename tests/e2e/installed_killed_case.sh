#!/usr/bin/env bash
# A case of the installed program killed while its own copy of the install
# exists: the fixture's removal takes that copy along with the shared prefix.
#   installed_killed_case.sh CMAKE BUILD_DIR TEST_PROGRAM
set -euo pipefail
[ "$#" = 3 ] || { echo "usage: $0 CMAKE BUILD_DIR TEST_PROGRAM" >&2; exit 2; }
cmake="$1" build="$2" program="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$(mktemp -d)"
record="$scratch/installed-prefix"
case_pid=""
finish() {
  [ -z "$case_pid" ] || kill -9 "$case_pid" 2>/dev/null || true
  bash "$here/installed_prefix.sh" remove "$record" || true
  rm -rf -- "$scratch"
}
trap finish EXIT

bash "$here/installed_prefix.sh" install "$cmake" "$build" "$record" >/dev/null
top="$(dirname -- "$(cat "$record")")"
VARNEL_E2E_INSTALLED_RECORD="$record" "$program" \
  --gtest_filter='InstalledProgram.ALibraryChangedAfterTheInstallIsRefusedBeforeItOpens' >"$scratch/case.log" 2>&1 &
case_pid=$!
# The case copies the install, then runs the program for a while on it.
copy=""
while kill -0 "$case_pid" 2>/dev/null; do
  copy="$(find "$top" -mindepth 1 -maxdepth 1 -name 'copy.*' -print -quit)"
  [ -z "$copy" ] || break
  sleep 0.05
done
if [ -z "$copy" ]; then
  echo "[installed] the case ended before its copy of the install was seen:" >&2
  cat "$scratch/case.log" >&2
  exit 1
fi
kill -9 "$case_pid"
wait "$case_pid" 2>/dev/null || true
case_pid=""
[ -d "$copy" ] || { echo "[installed] the killed case's copy is gone before the removal" >&2; exit 1; }
bash "$here/installed_prefix.sh" remove "$record"
if [ -e "$top" ]; then
  echo "[installed] the fixture's removal left $top:" >&2
  ls -la "$top" >&2
  exit 1
fi
echo "[installed] the killed case's copy went with the fixture's folder"
