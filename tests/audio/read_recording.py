#!/usr/bin/env python3
"""Reads a recording back as an outside program would and prints what it
holds as JSON: whether it was sealed, the WAV's format as Python's `wave`
reads it, the SHA-256 of the WAV bytes, its length and the speech span (from
the first to the last 20-ms frame whose RMS is above the threshold, 0.01
unless --threshold says otherwise, in seconds; first channel), with where that
span starts and ends.

    read_recording.py <file> [--key <keyring item file>] [--out <plain WAV>] [--threshold <RMS>]

A sealed file (nonce | ciphertext | tag, AES-256-GCM) is opened with the
machine key from its keyring item (Base64 of 32 bytes). --out writes the
plain WAV bytes there (for soxi).
"""
import argparse
import array
import base64
import hashlib
import io
import json
import math
import sys
import wave


def speech_bounds(frames, channels, rate, threshold):
    samples = array.array("h")
    samples.frombytes(frames)
    if sys.byteorder != "little":
        samples.byteswap()
    first = samples[0::channels]
    window = rate // 50
    loud = []
    for start in range(0, len(first) - window + 1, window):
        chunk = first[start:start + window]
        rms = math.sqrt(sum((s / 32768.0) ** 2 for s in chunk) / window)
        if rms > threshold:
            loud.append(start)
    if not loud:
        return None
    return loud[0] / rate, (loud[-1] + window) / rate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--key")
    parser.add_argument("--out")
    parser.add_argument("--threshold", type=float, default=0.01)
    args = parser.parse_args()
    with open(args.file, "rb") as f:
        data = f.read()
    sealed = not data.startswith(b"RIFF")
    if sealed:
        if not args.key:
            sys.exit("the file is sealed and no key was given")
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        with open(args.key, encoding="ascii") as f:
            key = base64.b64decode(f.read().strip(), validate=True)
        if len(key) != 32:
            sys.exit("the machine key is %d bytes, not 32" % len(key))
        data = AESGCM(key).decrypt(data[:12], data[12:], None)
    if args.out:
        with open(args.out, "wb") as f:
            f.write(data)
    with wave.open(io.BytesIO(data), "rb") as w:
        rate, channels, width, count = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
        frames = w.readframes(count)
    bounds = speech_bounds(frames, channels, rate, args.threshold) if width == 2 else None
    print(json.dumps({
        "sealed": sealed,
        "rate": rate,
        "channels": channels,
        "width": width,
        "frames": count,
        "sha256": hashlib.sha256(data).hexdigest(),
        "speech_seconds": (bounds[1] - bounds[0] if bounds else 0.0) if width == 2 else None,
        "speech_start": bounds[0] if bounds else None,
        "speech_end": bounds[1] if bounds else None,
        "seconds": count / rate if rate else None,
    }))


if __name__ == "__main__":
    main()
