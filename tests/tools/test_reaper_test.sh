#!/usr/bin/env bash
# The reaper that scripts/test runs under: a run that leaves processes behind
# (one detached into a session of its own, as dbus-launch's bus is, one in a
# process group of its own) and ends normally, fails, or is interrupted with
# Ctrl-C (SIGINT to its whole foreground group) leaves no process and no
# temporary folder (the run's TMPDIR, with a runtime folder inside when there
# was none), and gives the command's exit status. The test launcher, the
# reaper of one test program, ends what the program left, reaps its ended
# orphans, passes signals on, and gives it a network namespace of its own.
# Usage: test_reaper_test.sh SOURCE_DIR LAUNCHER
set -euo pipefail
src="$1"
launcher="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
reaper="$src/scripts/lib/reaper.py"
mkdir "$work/tmp"
export TMPDIR="$work/tmp"

# The command under the reaper: two stray sleepers, then the given ending.
cat >"$work/run.sh" <<'RUN'
echo "$XDG_RUNTIME_DIR" >"$1/runtime"
echo "$TMPDIR" >"$1/tmpdir"
mkdir "$TMPDIR/varnel-e2e.x" && echo left >"$TMPDIR/varnel-e2e.x/file"
setsid sh -c 'sleep 600 & echo $! >"$0/detached"' "$1" </dev/null >/dev/null 2>&1
( set -m; sleep 600 & echo $! >"$1/grouped" ) </dev/null >/dev/null 2>&1
for _ in $(seq 100); do [ -s "$1/detached" ] && [ -s "$1/grouped" ] && break; sleep 0.05; done
case "$2" in
  pass) exit 0 ;;
  fail) exit 3 ;;
  wait) echo ready >"$1/ready"; sleep 600 ;;
esac
RUN

check_clean() {  # WHAT
  local p
  for p in "$(cat "$work/detached")" "$(cat "$work/grouped")"; do
    if kill -0 "$p" 2>/dev/null; then echo "FAIL: $1: process $p left"; exit 1; fi
  done
  local rt tmp
  rt="$(cat "$work/runtime")"
  tmp="$(cat "$work/tmpdir")"
  case "$tmp" in "$work/tmp/varnel-test."*) ;; *) echo "FAIL: $1: no private temporary folder ($tmp)"; exit 1 ;; esac
  [ "$rt" = "$tmp/runtime" ] || { echo "FAIL: $1: no private runtime folder ($rt)"; exit 1; }
  [ ! -e "$tmp" ] || { echo "FAIL: $1: $tmp left"; exit 1; }
  rm -f "$work/detached" "$work/grouped" "$work/runtime" "$work/tmpdir" "$work/ready"
}

for ending in pass fail; do
  status=0
  env -u XDG_RUNTIME_DIR /usr/bin/python3 "$reaper" bash "$work/run.sh" "$work" "$ending" 2>"$work/err" || status=$?
  want=0
  [ "$ending" = pass ] || want=3
  [ "$status" -eq "$want" ] || { echo "FAIL: $ending: status $status, not $want"; cat "$work/err"; exit 1; }
  grep -qE '^\[test\] ended 2 process\(es\) the run had left behind: [a-z]+ \([0-9]+\), [a-z]+ \([0-9]+\)$' "$work/err" || { echo "FAIL: $ending: no line"; cat "$work/err"; exit 1; }
  check_clean "$ending"
done

# An orphan that ends while the run goes on is reaped at once (a zombie would
# still answer kill -0).
cat >"$work/orphan.sh" <<'RUN'
setsid sh -c 'sleep 0.2 & echo $! >"$0/orphan"' "$1" </dev/null >/dev/null 2>&1
for _ in $(seq 200); do [ -s "$1/orphan" ] && break; sleep 0.05; done
pid="$(cat "$1/orphan")"
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.05; done
exit 1
RUN
/usr/bin/python3 "$reaper" bash "$work/orphan.sh" "$work" 2>"$work/err" || { echo "FAIL: an ended orphan stayed a zombie"; exit 1; }

# Ctrl-C: the terminal sends SIGINT to the whole foreground process group.
# (A script's background job starts with SIGINT ignored; the group gets the
# default back, as a terminal's foreground job has it.)
setsid env -u XDG_RUNTIME_DIR /usr/bin/python3 -c \
  'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
  /usr/bin/python3 "$reaper" bash "$work/run.sh" "$work" wait 2>"$work/err" &
leader=$!
for _ in $(seq 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
[ -s "$work/ready" ] || { echo "FAIL: the interrupted run never got ready"; exit 1; }
kill -INT -- "-$leader"
status=0
wait "$leader" || status=$?
[ "$status" -eq 130 ] || { echo "FAIL: interrupted: status $status, not 130"; cat "$work/err"; exit 1; }
check_clean "interrupted"

# One test program: what it leaves ends with it (also one that ignores
# SIGTERM), it gets no folder, and its status is its own.
cat >"$work/one.sh" <<'RUN'
setsid sh -c 'sleep 600 & echo $! >"$0/detached"' "$1" </dev/null >/dev/null 2>&1
setsid sh -c 'trap "" TERM; sleep 600 & echo $! >"$0/stubborn"; wait' "$1" </dev/null >/dev/null 2>&1 &
for _ in $(seq 100); do [ -s "$1/detached" ] && [ -s "$1/stubborn" ] && break; sleep 0.05; done
[ "$TMPDIR" = "$2" ] || exit 4
exit 5
RUN
status=0
"$launcher" bash "$work/one.sh" "$work" "$TMPDIR" 2>"$work/err" || status=$?
[ "$status" -eq 5 ] || { echo "FAIL: one test: status $status, not 5"; cat "$work/err"; exit 1; }
for p in "$(cat "$work/detached")" "$(cat "$work/stubborn")"; do
  if kill -0 "$p" 2>/dev/null; then echo "FAIL: one test: its leftover $p lives on"; exit 1; fi
done
grep -qE '^\[test\] ended [0-9]+ process\(es\) the run had left behind: .*sleep \([0-9]+\)' "$work/err" ||
  { echo "FAIL: one test: no line"; cat "$work/err"; exit 1; }
rm -f "$work/detached" "$work/stubborn"
"$launcher" bash "$work/orphan.sh" "$work" 2>"$work/err" || { echo "FAIL: one test: an ended orphan stayed a zombie"; exit 1; }
# A signal to the launcher reaches the program; a signal's end is 128 + it.
"$launcher" bash -c 'echo $$ >"$0/program"; sleep 600 & wait' "$work" 2>"$work/err" &
one=$!
for _ in $(seq 200); do [ -s "$work/program" ] && break; sleep 0.05; done
kill -TERM "$one"
status=0
wait "$one" || status=$?
[ "$status" -eq 143 ] || { echo "FAIL: one test: terminated: status $status, not 143"; cat "$work/err"; exit 1; }
if kill -0 "$(cat "$work/program")" 2>/dev/null; then echo "FAIL: one test: the program outlived SIGTERM"; exit 1; fi
status=0
"$launcher" /nonexistent/program 2>"$work/err" || status=$?
[ "$status" -eq 127 ] || { echo "FAIL: one test: a missing program: status $status, not 127"; exit 1; }

# Its own network: only the loopback, up, and a port of the host unseen.
if [ "$(id -u)" = 0 ]; then
  python3 -c 'import socket,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", 0)); s.listen(); print(s.getsockname()[1], flush=True); time.sleep(60)' >"$work/port" &
  holder=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  port="$(cat "$work/port")"
  out="$("$launcher" --own-network /usr/bin/python3 -c '
import socket, sys
names = [n for _, n in socket.if_nameindex()]
s = socket.socket()
try:
    s.connect(("127.0.0.1", int(sys.argv[1])))
    print(names, "reached")
except OSError:
    print(names, "refused")
' "$port")"
  kill "$holder"
  [ "$out" = "['lo'] refused" ] || { echo "FAIL: own network: $out"; exit 1; }
fi
echo "ok"
