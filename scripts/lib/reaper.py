#!/usr/bin/python3
"""Runs a command as the reaper of everything it starts (scripts/test).

    reaper.py COMMAND [ARG...]

The process becomes a child subreaper (prctl PR_SET_CHILD_SUBREAPER), so a
process the command leaves behind, even one that detached itself (a session
bus that dbus-launch started, a server in a process group of its own), is
re-parented here instead of to init (and reaped here when it ends, as init
would). When the command has ended, however it
ended, every such process gets SIGTERM, and SIGKILL 3 s later if it is still
there. SIGINT and SIGTERM are passed on to the command and do not stop the
clean-up. The exit status is the command's (128 + signal when a signal ended
it).

The run gets a private temporary folder,
varnel-test.XXXXXX under TMPDIR (or /tmp), as its TMPDIR, and without a
usable XDG_RUNTIME_DIR a private runtime folder inside it; the folder is
removed at the end, whatever ended the run.

Each test program runs under the same kind of reaper of its own, the C
launcher in tools/test-launcher, so what one program leaves ends with it.
"""
import ctypes
import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def children(pid):
    """The pids whose parent is pid."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        if len(fields) > 1 and int(fields[1]) == pid and fields[0] != b"Z":
            out.append(int(name))
    return out


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def reap_zombies():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_leftovers():
    me = os.getpid()
    ended = []
    names = []
    deadline = None
    while True:
        reap_zombies()
        left = children(me)
        if not left:
            # Only zombies can be left (their own children came here before
            # they died): wait for each, so none outlives the reaper.
            while True:
                try:
                    os.waitpid(-1, 0)
                except ChildProcessError:
                    break
            break
        now = time.monotonic()
        if deadline is None:
            deadline = now + 3.0
        sig = signal.SIGTERM if now < deadline else signal.SIGKILL
        for pid in left:
            try:
                if pid not in ended or sig == signal.SIGKILL:
                    if pid not in ended:
                        names.append(f"{command_name(pid)} ({pid})")
                    os.kill(pid, sig)
                    if pid not in ended:
                        ended.append(pid)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
    if ended:
        print(f"[test] ended {len(ended)} process(es) the run had left behind: {', '.join(names)}", file=sys.stderr)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit("usage: reaper.py COMMAND [ARG...]")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("[test] cannot become the reaper of the run: " + os.strerror(ctypes.get_errno()))
    import tempfile

    # Readable by all: tests hand sub-folders of it to another user.
    folder = tempfile.mkdtemp(prefix="varnel-test.", dir=os.environ.get("TMPDIR") or "/tmp")
    os.chmod(folder, 0o755)
    os.environ["TMPDIR"] = folder
    current = os.environ.get("XDG_RUNTIME_DIR", "")
    if not current or not os.path.isdir(current):
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ["VARNEL_TEST_REAPER"] = str(os.getpid())
    child = os.fork()
    if child == 0:
        try:
            os.execvp(args[0], args)
        finally:
            os._exit(127)

    def forward(signum, _frame):
        try:
            os.kill(child, signum)
        except ProcessLookupError:
            pass

    signal.signal(signal.SIGINT, forward)
    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGHUP, forward)
    # Orphans that end during the run are reaped at once, as init would:
    # a zombie would still answer kill(pid, 0) to a test that waits for it
    # to be gone.
    while True:
        try:
            pid, status = os.waitpid(-1, 0)
        except InterruptedError:
            continue
        except ChildProcessError:
            sys.exit("[test] lost the command's process")
        if pid == child:
            break
    code = os.waitstatus_to_exitcode(status)
    if code < 0:
        code = 128 - code
    end_leftovers()
    import shutil

    shutil.rmtree(folder, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
