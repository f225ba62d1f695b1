#!/usr/bin/env bash
# scripts/test interrupted with Ctrl-C (SIGINT to its whole foreground group)
# while an end-to-end case runs the real program: afterwards no process of the
# run is left (no session bus among them) and the temporary folder it was
# given holds nothing. One small case, in the built tree as it is.
# Usage: test_runner_interrupt_test.sh SOURCE_DIR BUILD_DIR CASE_REGEX
set -euo pipefail
src="$1"
build="$2"
cases="$3"
work="$(mktemp -d)"
chmod 755 "$work"
tmp="$work/tmp"
mkdir "$tmp"
leader=""
trap '[ -z "$leader" ] || kill -KILL -- "-$leader" 2>/dev/null || true; rm -rf "$work"' EXIT

# The processes whose environment names a place in the run's temporary
# folder: what the run started inherits TMPDIR=<tmp>/varnel-test.<x>; the
# program of a case gets its home and runtime folder there (and a session
# bus it autolaunched inherits those).
run_processes() {
  local f p
  grep -lszF -e "=$tmp/" -e "unix:$tmp/" /proc/[0-9]*/environ 2>/dev/null | while IFS= read -r f; do
    p="${f#/proc/}"
    p="${p%/environ}"
    [ "$p" != "$$" ] || continue
    # By its program's file name (the e2e harness starts varnel as "exe").
    echo "$(basename "$(readlink "/proc/$p/exe" 2>/dev/null || cat "/proc/$p/comm" 2>/dev/null)") ($p)"
  done
  return 0  # none found, or some files unreadable
}

# The run in a session of its own, as a terminal's foreground job (SIGINT at
# its default).
setsid env -u VARNEL_TEST_REAPER TMPDIR="$tmp" SANITIZE=0 TEST_JOBS=1 BUILD_DIR="$build" VARNEL_TEST_NO_BUILD=1 \
  /usr/bin/python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
  /bin/bash "$src/scripts/test" -R "$cases" >"$work/out" 2>&1 &
leader=$!

# Interrupt once the case's program runs on the case's own home.
started=0
for _ in $(seq 3000); do
  if grep -q '^varnel ' <<<"$(run_processes)" && ls -d "$tmp"/varnel-test.*/varnel-e2e.* >/dev/null 2>&1; then
    started=1
    break
  fi
  kill -0 "$leader" 2>/dev/null || break
  sleep 0.02
done
if [ "$started" != 1 ]; then
  if grep -q "No tests were found" "$work/out"; then
    echo "FAIL: no test matches $cases (renamed? name an end-to-end case that exists)"
    exit 1
  fi
  echo "FAIL: the end-to-end case never started its program"
  tail -n 40 "$work/out"
  exit 1
fi
before="$(run_processes)"
grep -q '^dbus-daemon ' <<<"$before" || echo "note: no session bus was running at the interrupt"
kill -INT -- "-$leader"
status=0
wait "$leader" || status=$?
leader=""
[ "$status" -ne 0 ] || { echo "FAIL: the interrupted run exited 0"; tail -n 40 "$work/out"; exit 1; }

left=""
for _ in $(seq 50); do
  left="$(run_processes)"
  [ -n "$left" ] || break
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "FAIL: processes of the run left: $(echo "$left" | paste -sd' ' -)"
  exit 1
fi
if [ -n "$(ls -A "$tmp")" ]; then
  echo "FAIL: the temporary folder still holds: $(cd "$tmp" && find . -maxdepth 2 | head -n 20 | paste -sd' ' -)"
  exit 1
fi
echo "ok (at the interrupt: $(echo "$before" | cut -d' ' -f1 | sort | uniq -c | awk '{ printf "%s %s, ", $1, $2 }' | sed 's/, $//'))"
