#!/usr/bin/python3
"""A scripted stand-in for the faster-whisper server (standard library only).

Run in the server's place (as experimental/faster_whisper_server/server.py of
a test tree). FW_STUB_MODE picks the behaviour, FW_STUB_RECORD names a file
that gets one JSON line per event (start, every request with what it saw of
the audio file).

Modes:
  ok         banner, answers every request (text "stub words", one segment at
             avg_logprob -0.25, latency_ms 42)
  no-banner  never prints a banner
  noisy      like ok, but surrounds every line with garbage, blank lines,
             carriage returns and replies to ids nobody asked for
  error      transcribe answers an error (code E_STUB)
  silent     answers init only; stays quiet on transcribe and shutdown, exits
             when its input closes
  stubborn   like silent, ignores SIGTERM and the end of its input
  crash      exits with code 3 on transcribe
  chatty     like ok, and writes text and empty lines to standard error
  quit       like ok, but exits on shutdown without answering
"""
import json
import os
import signal
import stat
import struct
import sys
import time

MODE = os.environ.get("FW_STUB_MODE", "ok")
RECORD = os.environ.get("FW_STUB_RECORD")


def record(event):
    if RECORD:
        with open(RECORD, "a", encoding="utf-8") as f:
            f.write(json.dumps(event) + "\n")


def emit(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def reply(message):
    line = json.dumps(message)
    if MODE == "noisy":
        emit("   \n\r\n{not json at all\n[1, 2, 3]\n\"a string\"\n42\n")
        emit('{"id": "transcribe-999", "result": {"text": "nobody asked"}}\n')
        emit("{" + "x" * 300 + "\n")
        sys.stdout.buffer.write(b'{"bytes": "\xff\xfe"}\n')
        sys.stdout.buffer.flush()
        emit("  " + line + "  \r\n\n")
    else:
        emit(line + "\n")


def audio_facts(path):
    facts = {"path": path, "exists": os.path.exists(path)}
    if not facts["exists"]:
        return facts
    folder = os.path.dirname(path)
    facts["dir_mode"] = oct(stat.S_IMODE(os.stat(folder).st_mode))
    facts["file_mode"] = oct(stat.S_IMODE(os.stat(path).st_mode))
    facts["dir_name"] = os.path.basename(folder)
    facts["file_name"] = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    facts["size"] = len(data)
    if len(data) >= 44:
        riff, riff_size, wave, fmt, fmt_size, audio_format, channels, rate, byte_rate, align, bits, tag, data_size = \
            struct.unpack_from("<4sI4s4sIHHIIHH4sI", data, 0)
        facts.update(riff=riff.decode(), riff_size=riff_size, wave=wave.decode(), fmt=fmt.decode(),
                     fmt_size=fmt_size, format=audio_format, channels=channels, rate=rate, byte_rate=byte_rate,
                     block_align=align, bits=bits, data_tag=tag.decode(), data_size=data_size)
        count = (len(data) - 44) // 4
        facts["samples"] = count
        if count:
            facts["first"] = struct.unpack_from("<f", data, 44)[0]
            facts["last"] = struct.unpack_from("<f", data, 44 + 4 * (count - 1))[0]
    return facts


def main():
    if MODE == "stubborn":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    record({"event": "start", "pid": os.getpid(), "argv": sys.argv, "cwd": os.getcwd()})
    if MODE == "chatty":
        sys.stderr.write("hello from the stub\n\n   \n\r\nsecond line\n")
        sys.stderr.flush()
    if MODE == "no-banner":
        for _ in sys.stdin:
            pass
        return 0
    if MODE == "noisy":
        emit("garbage before the banner\n{broken\n")
    reply({"type": "banner", "pid": os.getpid(), "protocol_version": "1"})
    while True:
        raw = sys.stdin.readline()
        if not raw:
            if MODE == "stubborn":
                while True:
                    time.sleep(1)
            return 0
        request = json.loads(raw)
        method = request.get("method")
        params = request.get("params") or {}
        entry = {"event": "request", "request": request}
        if method == "transcribe":
            entry["audio"] = audio_facts(params.get("audio_path", ""))
        record(entry)
        rid = request.get("id")
        if method == "init":
            reply({"id": rid, "result": {"load_ms": 12, "vram_used_mb": 0, "device": "cpu"}})
        elif method == "transcribe":
            if MODE == "error":
                reply({"id": rid, "error": {"code": "E_STUB", "message": "scripted failure"}})
            elif MODE in ("silent", "stubborn"):
                pass
            elif MODE == "crash":
                return 3
            else:
                reply({"id": rid, "result": {"text": "  stub words  ", "latency_ms": 42,
                                             "segments": [{"start": 0.0, "end": 1.0, "text": " stub words",
                                                           "avg_logprob": -0.25}]}})
        elif method == "shutdown":
            if MODE in ("silent", "stubborn"):
                continue
            if MODE == "quit":
                return 0
            reply({"id": rid, "result": {}})
            return 0
        else:
            reply({"id": rid, "error": {"code": "unknown_method", "message": "unknown method"}})


if __name__ == "__main__":
    sys.exit(main())
