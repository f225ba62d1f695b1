#!/usr/bin/env python3
"""Writes the dictation's sound cues into a folder (the build runs it for
build/assets/sounds/): 48 kHz mono 16-bit WAV files, tones with a peak of
-6 dBFS and 5-ms fades at both ends of every tone, so nothing clicks.

    make_cue_sounds.py <folder>

  sfx-with-fx.wav  recording started: 660 Hz, then 990 Hz (rising)
  rec-sfx.wav      recording stopped: 990 Hz, then 660 Hz (falling)
  err-sfx.wav      recording unavailable: two 440 Hz beeps
"""
import math
import os
import struct
import sys
import wave

RATE = 48000
PEAK = 10 ** (-6 / 20)  # -6 dBFS
FADE = int(0.005 * RATE)


def tone(hz, seconds):
    n = int(seconds * RATE)
    out = []
    for i in range(n):
        gain = min(1.0, i / FADE, (n - 1 - i) / FADE)
        out.append(PEAK * gain * math.sin(2 * math.pi * hz * i / RATE))
    return out


def silence(seconds):
    return [0.0] * int(seconds * RATE)


def write(path, samples):
    frames = b"".join(struct.pack("<h", int(round(s * 32767))) for s in samples)
    tmp = path + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)
    os.replace(tmp, path)


CUES = {
    "sfx-with-fx.wav": lambda: tone(660, 0.11) + tone(990, 0.11),
    "rec-sfx.wav": lambda: tone(990, 0.11) + tone(660, 0.11),
    "err-sfx.wav": lambda: tone(440, 0.12) + silence(0.08) + tone(440, 0.12),
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, make in CUES.items():
        write(os.path.join(folder, name), make())


if __name__ == "__main__":
    main()
