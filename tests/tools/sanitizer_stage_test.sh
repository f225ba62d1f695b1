#!/usr/bin/env bash
# What the sanitizer stage builds and runs: without -L/-R it builds "all" and
# leaves the cache's VARNEL_SANITIZER_SKIPPED_LABELS out of ctest; with them
# it also builds varnel_sanitizer_skipped and runs what they choose; a tree
# whose cache lacks the labels fails instead of running everything or nothing.
# scripts/build and ctest are stand-ins that record their arguments.
# Usage: sanitizer_stage_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts" "$work/bin" "$work/asan"
cat >"$work/root/scripts/build" <<'EOF'
echo "build dir=$BUILD_DIR targets=${BUILD_TARGETS:-}" >>"$LOG"
EOF
cat >"$work/bin/ctest" <<'EOF'
#!/usr/bin/env bash
echo "ctest $*" >>"$LOG"
EOF
chmod +x "$work/bin/ctest"
: >"$work/asan/build.ninja"
cache() {
  printf '%s\n' "VARNEL_SANITIZE:BOOL=ON" "VARNEL_SANITIZER_SELFTEST:BOOL=OFF" "VARNEL_TEST_OBJECTS_FROM:PATH=" "$@" \
    >"$work/asan/CMakeCache.txt"
}
export LOG="$work/log" PATH="$work/bin:$PATH"
# The stage as CI runs it: not through tools/test-cpu, and with its own job count.
unset VARNEL_TEST_CPU_LOG TEST_JOBS
ROOT="$work/root" BUILD_DIR="$work/asan" SANITIZER_BUILD_DIR="$work/asan"
# shellcheck source=/dev/null
source "$src/scripts/sanitizer-stage"
SANITIZER_SUPPRESSIONS="$src/tests/sanitizer-suppressions.txt"
fail() { echo "FAIL: $1"; cat "$LOG"; exit 1; }
# ctest's resource file: the whole-program cases' slots, one for every four
# processors and at least two; PROGRAM_SLOTS overrides.
export TMPDIR="$work"
spec="$work/varnel-ctest-resources.json"
slots=$(( $(nproc) / 4 > 2 ? $(nproc) / 4 : 2 ))
[ "$(program_slots_file)" = "$spec" ] || fail "the resource file's place"
[ "$(cat "$spec")" = '{"version":{"major":1,"minor":0},"local":[{"program_slots":[{"id":"0","slots":'"$slots"'}]}]}' ] ||
  { cat "$spec"; fail "the resource file"; }
PROGRAM_SLOTS=7 program_slots_file >/dev/null
grep -q '"slots":7}' "$spec" || { cat "$spec"; fail "PROGRAM_SLOTS"; }

cache "VARNEL_SANITIZER_SKIPPED_LABELS:STRING=e2e;llm-answers"
: >"$LOG"
sanitizer_build
sanitizer_ctest >/dev/null
[ "$(cat "$LOG")" = "build dir=$work/asan targets=
ctest --resource-spec-file $spec --output-on-failure --no-tests=error -j $(($(nproc) + 2)) --timeout 600 -LE e2e|llm-answers" ] || fail "a whole run"

for choice in "-R Foo" "-L e2e" "--tests-regex Foo" "--label-regex llm"; do
  : >"$LOG"
  # shellcheck disable=SC2086
  sanitizer_build $choice
  # shellcheck disable=SC2086
  sanitizer_ctest $choice >/dev/null
  [ "$(cat "$LOG")" = "build dir=$work/asan targets=all varnel_sanitizer_skipped
ctest --resource-spec-file $spec --output-on-failure --no-tests=error -j $(($(nproc) + 2)) --timeout 600 $choice" ] || fail "a run with $choice"
done

# Other arguments choose nothing: the skipped labels stay out.
: >"$LOG"
sanitizer_ctest -E Foo >/dev/null
[ "$(cat "$LOG")" = "ctest --resource-spec-file $spec --output-on-failure --no-tests=error -j $(($(nproc) + 2)) --timeout 600 -LE e2e|llm-answers -E Foo" ] ||
  fail "a run with -E"

# An empty list skips nothing.
cache "VARNEL_SANITIZER_SKIPPED_LABELS:STRING="
: >"$LOG"
sanitizer_ctest >/dev/null
[ "$(cat "$LOG")" = "ctest --resource-spec-file $spec --output-on-failure --no-tests=error -j $(($(nproc) + 2)) --timeout 600" ] || fail "an empty list"

cache
: >"$LOG"
if sanitizer_ctest >/dev/null 2>"$work/err"; then fail "a cache without the labels passed"; fi
[ ! -s "$LOG" ] || fail "ctest ran over a cache without the labels"
grep -q "holds no VARNEL_SANITIZER_SKIPPED_LABELS" "$work/err" || { cat "$work/err"; fail "no message"; }
echo "ok"
