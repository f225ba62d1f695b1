#!/usr/bin/env python3
"""The speech server of the experimental faster-whisper engine.

Speaks one JSON object per line: requests on standard input, replies on
standard output. Nothing but protocol lines goes to standard output (the
descriptor is moved aside at start, so a library that prints lands on
standard error); logs go to standard error.

    server.py [--log-level=debug|info|warning|error]

Requests are {"id", "method", "params"}; replies {"id", "result"} or
{"id", "error": {"code", "message"}}. Once ready the server prints
{"type": "banner", "pid", "protocol_version": "1"}. Methods:

- init: "model_path" (a CTranslate2 model folder, never downloaded),
  "device" ("cuda" falls back to the CPU without a CUDA device),
  "compute_type"; answers "load_ms", "vram_used_mb", "device".
- transcribe: "audio_path" (32-bit float WAV, one channel, 16 kHz),
  "language", "temperature", "beam_size", "best_of", "vad_filter",
  "word_timestamps"; answers "text", "latency_ms", "segments".
- shutdown: answers, then the server exits 0.
"""
import argparse
import json
import logging
import os
import struct
import sys
import time

PROTOCOL_VERSION = "1"
CPU_THREADS = 4
SAMPLE_RATE = 16000

# Offline before faster-whisper (and its hub client) is imported.
os.environ["HF_HUB_OFFLINE"] = "1"

log = logging.getLogger("fw-server")


class RequestError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def read_float_wav(path):
    """The samples of a 32-bit IEEE float, mono, 16 kHz WAV file."""
    import numpy as np

    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise RequestError("bad_audio", f"cannot read {path}: {e.strerror}")
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise RequestError("bad_audio", "not a RIFF/WAVE file")
    riff_size = struct.unpack_from("<I", data, 4)[0]
    if riff_size != len(data) - 8:
        raise RequestError("bad_audio", f"RIFF size {riff_size} does not match the file ({len(data) - 8})")
    fmt = None
    samples = None
    pos = 12
    while pos + 8 <= len(data):
        chunk_id = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        body = pos + 8
        if body + size > len(data):
            raise RequestError("bad_audio", f"chunk {chunk_id!r} runs past the end of the file")
        if chunk_id == b"fmt ":
            if size < 16:
                raise RequestError("bad_audio", "fmt chunk too short")
            fmt = struct.unpack_from("<HHIIHH", data, body)
        elif chunk_id == b"data":
            if fmt is None:
                raise RequestError("bad_audio", "data chunk before fmt chunk")
            if size % 4:
                raise RequestError("bad_audio", f"data size {size} is not a multiple of 4")
            samples = np.frombuffer(data, dtype="<f4", count=size // 4, offset=body).astype(np.float32)
        pos = body + size + (size & 1)
    if fmt is None or samples is None:
        raise RequestError("bad_audio", "fmt or data chunk missing")
    audio_format, channels, rate, byte_rate, block_align, bits = fmt
    expected = (3, 1, SAMPLE_RATE, SAMPLE_RATE * 4, 4, 32)
    if fmt != expected:
        raise RequestError(
            "bad_audio",
            f"unsupported format (format={audio_format} channels={channels} rate={rate} "
            f"byte_rate={byte_rate} block_align={block_align} bits={bits}); "
            "expected 32-bit float, one channel, 16000 Hz")
    return samples


class Server:
    def __init__(self, out):
        self.out = out
        self.model = None

    def send(self, message):
        self.out.write(json.dumps(message, ensure_ascii=False) + "\n")
        self.out.flush()

    def init(self, params):
        version = str(params.get("protocol_version", PROTOCOL_VERSION))
        if version != PROTOCOL_VERSION:
            raise RequestError("bad_version", f"protocol version {version} is not supported")
        model_path = params.get("model_path")
        if not isinstance(model_path, str) or not os.path.isdir(model_path):
            raise RequestError("bad_model", f"model folder not found: {model_path}")
        device = params.get("device", "cpu")
        compute_type = params.get("compute_type", "int8")
        import ctranslate2
        from faster_whisper import WhisperModel

        if device == "cuda" and ctranslate2.get_cuda_device_count() == 0:
            log.warning("no CUDA device visible to ctranslate2; running on the CPU")
            device = "cpu"
        started = time.perf_counter()
        try:
            self.model = WhisperModel(model_path, device=device, compute_type=compute_type,
                                      cpu_threads=CPU_THREADS, local_files_only=True)
        except Exception as e:  # a broken model folder is the client's error to report
            raise RequestError("load_failed", f"{type(e).__name__}: {e}")
        load_ms = (time.perf_counter() - started) * 1000
        log.info("model loaded from %s in %.0f ms (device=%s compute=%s threads=%d)",
                 model_path, load_ms, device, compute_type, CPU_THREADS)
        # Device memory is not measured; the CPU uses none.
        return {"load_ms": round(load_ms), "vram_used_mb": 0, "device": device}

    def transcribe(self, params):
        if self.model is None:
            raise RequestError("not_initialized", "init has not loaded a model")
        path = params.get("audio_path")
        if not isinstance(path, str):
            raise RequestError("bad_request", "audio_path missing")
        audio = read_float_wav(path)
        language = params.get("language") or None
        started = time.perf_counter()
        segments, info = self.model.transcribe(
            audio,
            language=language,
            temperature=float(params.get("temperature", 0.0)),
            beam_size=int(params.get("beam_size", 5)),
            best_of=int(params.get("best_of", 5)),
            vad_filter=bool(params.get("vad_filter", False)),
            word_timestamps=bool(params.get("word_timestamps", False)),
        )
        out = []
        for s in segments:  # the generator decodes as it is read
            out.append({"start": round(s.start, 3), "end": round(s.end, 3), "text": s.text,
                        "avg_logprob": s.avg_logprob})
        latency_ms = (time.perf_counter() - started) * 1000
        text = "".join(s["text"] for s in out).strip()
        log.debug("transcribed %.2f s in %.0f ms: %d segments", len(audio) / SAMPLE_RATE, latency_ms, len(out))
        return {"text": text, "latency_ms": round(latency_ms), "segments": out,
                "language": info.language, "duration": round(len(audio) / SAMPLE_RATE, 3)}

    def handle(self, line):
        try:
            request = json.loads(line)
        except ValueError as e:
            self.send({"id": None, "error": {"code": "bad_json", "message": str(e)}})
            return True
        if not isinstance(request, dict):
            self.send({"id": None, "error": {"code": "bad_request", "message": "a request is a JSON object"}})
            return True
        rid = request.get("id")
        method = request.get("method")
        params = request.get("params") or {}
        try:
            if not isinstance(params, dict):
                raise RequestError("bad_request", "params must be an object")
            if method == "init":
                result = self.init(params)
            elif method == "transcribe":
                result = self.transcribe(params)
            elif method == "shutdown":
                self.send({"id": rid, "result": {}})
                return False
            else:
                raise RequestError("unknown_method", f"unknown method: {method}")
            self.send({"id": rid, "result": result})
        except RequestError as e:
            log.warning("%s failed: %s", method, e.message)
            self.send({"id": rid, "error": {"code": e.code, "message": e.message}})
        except Exception as e:
            log.exception("%s failed", method)
            self.send({"id": rid, "error": {"code": "internal", "message": f"{type(e).__name__}: {e}"}})
        return True


def main():
    parser = argparse.ArgumentParser(description="faster-whisper line-protocol server")
    parser.add_argument("--log-level", default="info", choices=["debug", "info", "warning", "error"])
    args = parser.parse_args()
    logging.basicConfig(stream=sys.stderr, level=getattr(logging, args.log_level.upper()),
                        format="%(levelname)s %(name)s: %(message)s")

    # Protocol lines only on the real standard output: keep it aside and point
    # descriptor 1 at standard error for everything else.
    out = os.fdopen(os.dup(1), "w", encoding="utf-8", buffering=1)
    os.dup2(2, 1)
    sys.stdout = sys.stderr

    try:
        import faster_whisper  # noqa: F401  (ready means importable)
    except Exception as e:
        log.error("faster-whisper cannot be imported: %s: %s", type(e).__name__, e)
        return 1

    server = Server(out)
    server.send({"type": "banner", "pid": os.getpid(), "protocol_version": PROTOCOL_VERSION})
    for raw in sys.stdin:
        line = raw.strip()
        if not line:
            continue
        if not server.handle(line):
            break
    log.info("exiting")
    return 0


if __name__ == "__main__":
    sys.exit(main())
