#!/usr/bin/python3
"""Writes the echo-cancellation fixtures: two-channel meeting recordings as
the recorder lays them out (16 kHz, float32, left = microphone, right = system
audio), made from espeak-ng speech.

The system channel plays a far sentence from 0 to 9 s. The microphone hears
it through the room (delayed by d, scaled by g), a local talker from 6 to 11 s
and a noise floor at -55 dBFS:
  0-6 s   echo only        6-9 s   double talk        9-11 s  local only

For each (d, g) the folder gets
  aec_d<ms>_g<pct>.wav        the stereo recording
  aec_d<ms>_g<pct>_local.wav  the local talker alone (mono), the reference
  aec_d<ms>_g<pct>_near.wav   the microphone channel alone (mono), for playing
  aec_far.wav                 the system channel alone (mono), for playing

Usage: make_aec_fixture.py OUT_DIR [DELAY_MS:GAIN ...]  (default 40:0.5 120:0.3 100:0.5)
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 16000
LENGTH_S = 12.0
FAR_SPAN = (0.0, 9.0)
LOCAL_SPAN = (6.0, 11.0)
SPEECH_RMS_DBFS = -20.0
NOISE_DBFS = -55.0

FAR_TEXT = ("The quarterly report shows steady growth in every region. "
            "We will review the budget on Thursday and decide on the new hires. "
            "Please send your comments before the end of the week.")
LOCAL_TEXT = "Sorry to interrupt, but I think the numbers for March are missing from the slides."


def speak(text, voice, speed):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "speech.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", path, text], check=True)
        with wave.open(path, "rb") as w:
            rate = w.getframerate()
            pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    return resample(pcm, rate, RATE)


def resample(x, src, dst):
    """Band-limited resampling through the spectrum (the whole clip at once)."""
    if src == dst:
        return x
    n_out = int(round(len(x) * dst / src))
    spectrum = np.fft.rfft(x)
    keep = n_out // 2 + 1
    out_spectrum = np.zeros(keep, dtype=complex)
    m = min(keep, len(spectrum))
    out_spectrum[:m] = spectrum[:m]
    return np.fft.irfft(out_spectrum, n_out) * (n_out / len(x))


def fit(speech, span):
    """The speech cut or padded to the span's length, faded at both ends, at the speech level."""
    n = int(round((span[1] - span[0]) * RATE))
    out = np.zeros(n)
    m = min(n, len(speech))
    out[:m] = speech[:m]
    fade = int(0.02 * RATE)
    ramp = np.linspace(0.0, 1.0, fade)
    out[:fade] *= ramp
    out[m - fade:m] *= ramp[::-1]
    active = out[np.abs(out) > 1e-4]
    rms = np.sqrt(np.mean(active ** 2)) if active.size else 1.0
    return out * (10 ** (SPEECH_RMS_DBFS / 20.0) / rms)


def place(signal, start_s, total):
    out = np.zeros(total)
    start = int(round(start_s * RATE))
    out[start:start + len(signal)] = signal[:total - start]
    return out


def write_wav(path, channels):
    """IEEE float32 WAV (format 3), channels interleaved."""
    data = np.stack(channels, axis=1).astype("<f4").tobytes()
    n_ch = len(channels)
    header = b"RIFF" + (4 + 26 + 8 + len(data)).to_bytes(4, "little") + b"WAVE"
    fmt = (3).to_bytes(2, "little") + n_ch.to_bytes(2, "little") + RATE.to_bytes(4, "little")
    fmt += (RATE * 4 * n_ch).to_bytes(4, "little") + (4 * n_ch).to_bytes(2, "little") + (32).to_bytes(2, "little")
    header += b"fmt " + (18).to_bytes(4, "little") + fmt + (0).to_bytes(2, "little")
    header += b"data" + len(data).to_bytes(4, "little")
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(header + data)
    os.replace(tmp, path)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir = sys.argv[1]
    pairs = sys.argv[2:] or ["40:0.5", "120:0.3", "100:0.5"]
    os.makedirs(out_dir, exist_ok=True)
    total = int(LENGTH_S * RATE)
    far = place(fit(speak(FAR_TEXT, "en-us", 165), FAR_SPAN), FAR_SPAN[0], total)
    local = place(fit(speak(LOCAL_TEXT, "en-gb+f3", 150), LOCAL_SPAN), LOCAL_SPAN[0], total)
    noise = np.random.default_rng(7).standard_normal(total) * 10 ** (NOISE_DBFS / 20.0)
    write_wav(os.path.join(out_dir, "aec_far.wav"), [far])
    for pair in pairs:
        delay_ms, gain = pair.split(":")
        delay = int(round(float(delay_ms) * RATE / 1000.0))
        echo = np.zeros(total)
        echo[delay:] = far[:total - delay] * float(gain)
        near = np.clip(local + echo + noise, -1.0, 1.0)
        name = "aec_d%d_g%d" % (int(delay_ms), int(round(float(gain) * 100)))
        write_wav(os.path.join(out_dir, name + ".wav"), [near, far])
        write_wav(os.path.join(out_dir, name + "_local.wav"), [local])
        write_wav(os.path.join(out_dir, name + "_near.wav"), [near])
    return 0


if __name__ == "__main__":
    sys.exit(main())
